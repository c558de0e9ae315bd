brevia_fuzzer(fuzz_request_readers SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_request_readers.cpp LIBS Calloway Qt5::Core)
