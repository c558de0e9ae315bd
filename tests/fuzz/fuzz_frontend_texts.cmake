brevia_fuzzer(fuzz_frontend_texts SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_frontend_texts.cpp LIBS GantryInternals)
