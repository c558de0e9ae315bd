# A load program, not a Google Benchmark: the program qv-brevia-server's --backup of 10,000 canvases
# against the core library's backup called directly, in turn on the same cores.
add_executable(ProgramBackupLoad ${CMAKE_CURRENT_SOURCE_DIR}/ProgramBackupLoad.cpp)
target_link_libraries(ProgramBackupLoad PRIVATE BreviaCanvasStoreFiles Korrin Qt5::Core)
add_dependencies(ProgramBackupLoad qv-brevia-server)
target_compile_definitions(ProgramBackupLoad PRIVATE BREVIA_PROGRAM="$<TARGET_FILE:qv-brevia-server>")
