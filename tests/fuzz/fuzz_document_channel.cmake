brevia_fuzzer(fuzz_document_channel SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_document_channel.cpp
  LIBS Korrin BreviaDocumentsTestSupport Qt5::Core)
