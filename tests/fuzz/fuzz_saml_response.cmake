brevia_fuzzer(fuzz_saml_response SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_saml_response.cpp LIBS GantryInternals)
