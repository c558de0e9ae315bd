brevia_fuzzer(fuzz_tolvik_frames SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_tolvik_frames.cpp LIBS Tolvik)
