brevia_fuzzer(fuzz_video SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_video.cpp LIBS Korrin Qt5::Core PkgConfig::FFMPEG)
