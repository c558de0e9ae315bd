brevia_fuzzer(fuzz_client_vector_links SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_client_vector_links.cpp LIBS Korrin Tolvik Qt5::Core)
