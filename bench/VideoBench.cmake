add_executable(VideoBench ${CMAKE_CURRENT_SOURCE_DIR}/VideoBench.cpp)
target_link_libraries(VideoBench PRIVATE Korrin BreviaVideoTestSupport Qt5::Core benchmark::benchmark)
