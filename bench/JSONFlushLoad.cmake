# A load program, not a Google Benchmark: the JSON store's flushes of a large loaded canvas of notes in the built
# program qv-brevia-server as a process, as REST callers edit it and create notes, and what a caller and a sync
# client see meanwhile.
add_executable(JSONFlushLoad ${CMAKE_CURRENT_SOURCE_DIR}/JSONFlushLoad.cpp ${CMAKE_CURRENT_SOURCE_DIR}/FanOutProgram.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CanvasLoad.cpp ${CMAKE_CURRENT_SOURCE_DIR}/NoteCanvas.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MemoryProbe.cpp)
target_link_libraries(JSONFlushLoad PRIVATE QVBreviaServerLib Quillon BreviaSqlTestSupport Korrin Tolvik Varnet BreviaJsonServerTestSupport BreviaServerTestSupport
  BreviaHttpTestSupport Qt5::Core Qt5::Network OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
add_dependencies(JSONFlushLoad qv-brevia-server)
target_compile_definitions(JSONFlushLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  BREVIA_PROGRAM="$<TARGET_FILE:qv-brevia-server>")
