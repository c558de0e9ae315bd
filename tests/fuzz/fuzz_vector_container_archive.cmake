brevia_fuzzer(fuzz_vector_container_archive SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_vector_container_archive.cpp LIBS Ostrel Glenmar Qt5::Core)
