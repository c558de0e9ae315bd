brevia_fuzzer(fuzz_rest_parameters SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rest_parameters.cpp LIBS Calloway Qt5::Core)
