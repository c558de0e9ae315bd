add_executable(BcryptLoginBench ${CMAKE_CURRENT_SOURCE_DIR}/BcryptLoginBench.cpp)
target_link_libraries(BcryptLoginBench PRIVATE Korrin benchmark::benchmark)
