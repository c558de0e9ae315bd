# A load program, not a Google Benchmark: fan-out latency of one canvas's changes to N clients over TCP
# loopback, with the server in a child process of its own, or the built program qv-brevia-server.
add_executable(FanOutLoad ${CMAKE_CURRENT_SOURCE_DIR}/FanOutLoad.cpp ${CMAKE_CURRENT_SOURCE_DIR}/FanOutProgram.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CanvasLoad.cpp)
target_link_libraries(FanOutLoad PRIVATE QVBreviaServerLib BreviaSqlTestSupport Korrin Tolvik Gantry BreviaJsonServerTestSupport BreviaServerTestSupport BreviaCertificateTestSupport Qt5::Core
  Qt5::Network OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
add_dependencies(FanOutLoad qv-brevia-server)
target_compile_definitions(FanOutLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  BREVIA_PROGRAM="$<TARGET_FILE:qv-brevia-server>")
