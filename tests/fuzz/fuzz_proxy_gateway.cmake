brevia_fuzzer(fuzz_proxy_gateway SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_proxy_gateway.cpp LIBS GantryInternals)
