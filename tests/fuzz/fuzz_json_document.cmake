brevia_fuzzer(fuzz_json_document SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_json_document.cpp LIBS Korrin Qt5::Core)
