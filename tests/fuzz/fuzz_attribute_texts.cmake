brevia_fuzzer(fuzz_attribute_texts SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_attribute_texts.cpp LIBS Ostrel Ferrow Qt5::Core)
