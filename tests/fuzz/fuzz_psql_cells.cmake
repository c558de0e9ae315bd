brevia_fuzzer(fuzz_psql_cells SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_psql_cells.cpp LIBS Korrin Brisko Qt5::Core)
