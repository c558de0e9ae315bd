add_executable(WebRTCLatencyBench ${CMAKE_CURRENT_SOURCE_DIR}/WebRTCLatencyBench.cpp)
target_link_libraries(WebRTCLatencyBench PRIVATE Korrin Gantry BreviaMediaEndTestSupport Qt5::Core)
