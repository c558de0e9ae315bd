brevia_fuzzer(fuzz_file_request SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_file_request.cpp LIBS GantryInternals)
