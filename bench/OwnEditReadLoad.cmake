# A load program, not a Google Benchmark: the program qv-brevia-server pinned to a core of its own, a caller's
# read right after its own change while another caller's model answers it, and the stop on SIGTERM while
# callers' own models hold the canvas.
add_executable(OwnEditReadLoad ${CMAKE_CURRENT_SOURCE_DIR}/OwnEditReadLoad.cpp ${CMAKE_CURRENT_SOURCE_DIR}/FanOutProgram.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CanvasLoad.cpp)
target_link_libraries(OwnEditReadLoad PRIVATE QVBreviaServerLib BreviaSqlTestSupport Korrin Tolvik Gantry BreviaJsonServerTestSupport
  BreviaServerTestSupport BreviaCertificateTestSupport BreviaHttpTestSupport BreviaTestSupport Qt5::Core Qt5::Network OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
add_dependencies(OwnEditReadLoad qv-brevia-server)
target_compile_definitions(OwnEditReadLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  BREVIA_PROGRAM="$<TARGET_FILE:qv-brevia-server>")
