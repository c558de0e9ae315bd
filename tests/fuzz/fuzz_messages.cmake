brevia_fuzzer(fuzz_messages SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_messages.cpp LIBS Korrin Qt5::Core)
