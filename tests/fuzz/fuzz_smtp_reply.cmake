brevia_fuzzer(fuzz_smtp_reply SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_smtp_reply.cpp LIBS Postwick)
