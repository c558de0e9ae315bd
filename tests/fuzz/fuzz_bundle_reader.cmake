brevia_fuzzer(fuzz_bundle_reader SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bundle_reader.cpp LIBS Brisko Qt5::Core)
