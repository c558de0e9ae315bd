brevia_fuzzer(fuzz_http_request SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_http_request.cpp LIBS GantryInternals)
