brevia_fuzzer(fuzz_type_registry_values SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_type_registry_values.cpp LIBS Brisko Ostrel Ferrow Qt5::Core)
