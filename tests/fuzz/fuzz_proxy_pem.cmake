brevia_fuzzer(fuzz_proxy_pem SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_proxy_pem.cpp LIBS Gantry)
