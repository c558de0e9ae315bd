add_executable(AttributeBench ${CMAKE_CURRENT_SOURCE_DIR}/AttributeBench.cpp)
target_link_libraries(AttributeBench PRIVATE Ostrel benchmark::benchmark)
