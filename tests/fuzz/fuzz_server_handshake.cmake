brevia_fuzzer(fuzz_server_handshake SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_server_handshake.cpp LIBS Korrin Tolvik Qt5::Core)
