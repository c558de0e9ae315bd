brevia_fuzzer(fuzz_resource_permissions SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_resource_permissions.cpp LIBS Korrin)
