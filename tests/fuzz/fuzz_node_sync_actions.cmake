brevia_fuzzer(fuzz_node_sync_actions SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_node_sync_actions.cpp LIBS Korrin Qt5::Core)
