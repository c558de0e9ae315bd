add_executable(GantryFrontendBench ${CMAKE_CURRENT_SOURCE_DIR}/GantryFrontendBench.cpp)
target_link_libraries(GantryFrontendBench PRIVATE Gantry benchmark::benchmark Threads::Threads)
