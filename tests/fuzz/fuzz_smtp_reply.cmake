brevia_fuzzer(fuzz_smtp_reply SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_smtp_reply.cpp LIBS Postwick)
# The reply parser is private to Postwick.
target_include_directories(fuzz_smtp_reply PRIVATE ${CMAKE_BINARY_DIR}/include_p/Postwick)
