# A load program, not a Google Benchmark: the memory of the built program qv-brevia-server as a process, per
# idle connection, per node of a loaded canvas and per note opened over REST, and after a burst; and the rows of
# what users make, each on a fresh program.
add_executable(MemoryLoad ${CMAKE_CURRENT_SOURCE_DIR}/MemoryLoad.cpp ${CMAKE_CURRENT_SOURCE_DIR}/FanOutProgram.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CanvasLoad.cpp ${CMAKE_CURRENT_SOURCE_DIR}/NoteCanvas.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MemoryProbe.cpp ${CMAKE_CURRENT_SOURCE_DIR}/MemoryUserRows.cpp ${CMAKE_CURRENT_SOURCE_DIR}/MemoryCallerRows.cpp ${CMAKE_CURRENT_SOURCE_DIR}/NoteWriter.cpp)
target_link_libraries(MemoryLoad PRIVATE QVBreviaServerLib Quillon BreviaSqlTestSupport Korrin Tolvik Varnet BreviaJsonServerTestSupport BreviaServerTestSupport
  BreviaHttpTestSupport Qt5::Core Qt5::Network OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
add_dependencies(MemoryLoad qv-brevia-server)
target_compile_definitions(MemoryLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  BREVIA_PROGRAM="$<TARGET_FILE:qv-brevia-server>")
