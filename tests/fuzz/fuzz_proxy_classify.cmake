brevia_fuzzer(fuzz_proxy_classify SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_proxy_classify.cpp LIBS GantryInternals)
