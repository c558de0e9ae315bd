add_executable(Blake3Bench ${CMAKE_CURRENT_SOURCE_DIR}/Blake3Bench.cpp)
target_link_libraries(Blake3Bench PRIVATE Ferrow Qt5::Core benchmark::benchmark)
