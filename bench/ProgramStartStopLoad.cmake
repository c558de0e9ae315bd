# A load program, not a Google Benchmark: the program qv-brevia-server from exec to its first completed
# handshake on an empty store and on 1,000 stored documents, and from SIGTERM to its exit with 1,000
# documents changed, pinned to a core of its own.
add_executable(ProgramStartStopLoad ${CMAKE_CURRENT_SOURCE_DIR}/ProgramStartStopLoad.cpp)
target_link_libraries(ProgramStartStopLoad PRIVATE Korrin BreviaJsonServerTestSupport BreviaTestSupport Qt5::Core Qt5::Network)
add_dependencies(ProgramStartStopLoad qv-brevia-server)
target_compile_definitions(ProgramStartStopLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  BREVIA_PROGRAM="$<TARGET_FILE:qv-brevia-server>")
