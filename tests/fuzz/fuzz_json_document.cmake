brevia_fuzzer(fuzz_json_document SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_json_document.cpp LIBS Korrin Qt5::Core)
# The node text the store writes must be one its one-pass reader takes: that reader's private header.
target_include_directories(fuzz_json_document PRIVATE ${PROJECT_SOURCE_DIR}/Korrin/src/documents/json)
