brevia_fuzzer(fuzz_multipart_stream SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_multipart_stream.cpp LIBS Gantry)
