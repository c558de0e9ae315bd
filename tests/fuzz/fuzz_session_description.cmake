brevia_fuzzer(fuzz_session_description SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_session_description.cpp LIBS Korrin)
