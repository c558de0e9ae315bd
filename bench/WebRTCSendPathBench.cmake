add_executable(WebRTCSendPathBench ${CMAKE_CURRENT_SOURCE_DIR}/WebRTCSendPathBench.cpp)
target_link_libraries(WebRTCSendPathBench PRIVATE Korrin benchmark::benchmark)
