add_executable(RegistryCollectionBench ${CMAKE_CURRENT_SOURCE_DIR}/RegistryCollectionBench.cpp)
target_link_libraries(RegistryCollectionBench PRIVATE Calloway BreviaCallowayTestSupport benchmark::benchmark
  Qt5::Core)
