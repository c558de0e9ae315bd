add_executable(JSONBackupBench ${CMAKE_CURRENT_SOURCE_DIR}/JSONBackupBench.cpp)
target_link_libraries(JSONBackupBench PRIVATE BreviaCanvasStoreFiles Korrin benchmark::benchmark)
