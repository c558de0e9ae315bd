brevia_fuzzer(fuzz_node_type_definitions SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_node_type_definitions.cpp LIBS Korrin Qt5::Core)
