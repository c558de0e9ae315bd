brevia_fuzzer(fuzz_server_sync_channels SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_server_sync_channels.cpp LIBS Korrin Tolvik Qt5::Core)
