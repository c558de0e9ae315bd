brevia_fuzzer(fuzz_rtcp_reader SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rtcp_reader.cpp LIBS Korrin)
