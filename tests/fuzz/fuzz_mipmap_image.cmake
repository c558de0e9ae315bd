brevia_fuzzer(fuzz_mipmap_image SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_mipmap_image.cpp LIBS Korrin Qt5::Core Qt5::Gui)
