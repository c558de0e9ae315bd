add_executable(TolvikBench ${CMAKE_CURRENT_SOURCE_DIR}/TolvikBench.cpp)
target_link_libraries(TolvikBench PRIVATE Tolvik BreviaTestSupport Qt5::Core Qt5::Network benchmark::benchmark)
