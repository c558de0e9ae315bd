brevia_fuzzer(fuzz_asset_chunks SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_asset_chunks.cpp LIBS Korrin Qt5::Core)
