add_executable(ServerAppStartStopBench ${CMAKE_CURRENT_SOURCE_DIR}/ServerAppStartStopBench.cpp)
target_link_libraries(ServerAppStartStopBench PRIVATE QVBreviaServerLib Korrin BreviaJsonServerTestSupport
  benchmark::benchmark Qt5::Core Qt5::Network)
target_compile_definitions(ServerAppStartStopBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
