brevia_fuzzer(fuzz_client_channels SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_client_channels.cpp LIBS Korrin Tolvik Qt5::Core)
