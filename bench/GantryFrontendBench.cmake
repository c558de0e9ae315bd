add_executable(GantryFrontendBench ${CMAKE_CURRENT_SOURCE_DIR}/GantryFrontendBench.cpp)
target_link_libraries(GantryFrontendBench PRIVATE GantryInternals benchmark::benchmark Threads::Threads)
