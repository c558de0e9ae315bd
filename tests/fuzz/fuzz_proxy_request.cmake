brevia_fuzzer(fuzz_proxy_request SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_proxy_request.cpp LIBS GantryInternals)
