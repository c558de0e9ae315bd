brevia_fuzzer(fuzz_binary_data SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_binary_data.cpp LIBS Ferrow Qt5::Core)
