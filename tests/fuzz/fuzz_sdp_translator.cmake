brevia_fuzzer(fuzz_sdp_translator SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sdp_translator.cpp LIBS Korrin)
