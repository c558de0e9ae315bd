brevia_fuzzer(fuzz_request_framing SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_request_framing.cpp LIBS GantryInternals)
