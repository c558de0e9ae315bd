brevia_fuzzer(fuzz_rtp_depacketizer SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rtp_depacketizer.cpp LIBS Korrin)
