add_executable(OstrelEventBench ${CMAKE_CURRENT_SOURCE_DIR}/OstrelEventBench.cpp)
target_link_libraries(OstrelEventBench PRIVATE Ostrel benchmark::benchmark)
