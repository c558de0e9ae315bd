# A load program, not a Google Benchmark: a REST client's answer times from the built program qv-brevia-server
# as a process while 2,000 sync links that never logged in close together, by their clients and by the time-out.
add_executable(PreLoginCloseLoad ${CMAKE_CURRENT_SOURCE_DIR}/PreLoginCloseLoad.cpp ${CMAKE_CURRENT_SOURCE_DIR}/FanOutProgram.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CanvasLoad.cpp)
target_link_libraries(PreLoginCloseLoad PRIVATE QVBreviaServerLib BreviaSqlTestSupport Korrin Tolvik Varnet BreviaJsonServerTestSupport BreviaServerTestSupport
  BreviaHttpTestSupport BreviaLoopbackSocket Qt5::Core Qt5::Network OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
add_dependencies(PreLoginCloseLoad qv-brevia-server)
target_compile_definitions(PreLoginCloseLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  BREVIA_PROGRAM="$<TARGET_FILE:qv-brevia-server>")
