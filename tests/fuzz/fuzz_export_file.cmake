brevia_fuzzer(fuzz_export_file SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_export_file.cpp LIBS Korrin Qt5::Core)
