brevia_fuzzer(fuzz_command_line SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_command_line.cpp LIBS QVBreviaServerCommands Ostrel Qt5::Core)
