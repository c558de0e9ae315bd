add_executable(WebRTCBench ${CMAKE_CURRENT_SOURCE_DIR}/WebRTCBench.cpp)
target_link_libraries(WebRTCBench PRIVATE Korrin Gantry BreviaMediaServiceTestSupport Qt5::Core benchmark::benchmark)
