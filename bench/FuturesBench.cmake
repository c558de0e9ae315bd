add_executable(FuturesBench ${CMAKE_CURRENT_SOURCE_DIR}/FuturesBench.cpp)
target_link_libraries(FuturesBench PRIVATE Futures BreviaTestSupport benchmark::benchmark)
