# A load program, not a Google Benchmark: signalling round trips (offer to answer) of N clients of one
# canvas through a running server's relay and the stub media service; run it pinned with taskset.
add_executable(WebRTCRelayLoad ${CMAKE_CURRENT_SOURCE_DIR}/WebRTCRelayLoad.cpp)
target_link_libraries(WebRTCRelayLoad PRIVATE Korrin Gantry BreviaMediaServiceTestSupport BreviaJsonServerTestSupport
  BreviaServerTestSupport BreviaTestSupport Qt5::Core)
target_compile_definitions(WebRTCRelayLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
