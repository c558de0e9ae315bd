add_executable(MessagesBench ${CMAKE_CURRENT_SOURCE_DIR}/MessagesBench.cpp)
target_link_libraries(MessagesBench PRIVATE Korrin benchmark::benchmark)
