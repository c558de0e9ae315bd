brevia_fuzzer(fuzz_points_field SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_points_field.cpp LIBS Calloway Qt5::Core)
