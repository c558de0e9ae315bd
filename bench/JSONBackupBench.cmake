add_executable(JSONBackupBench ${CMAKE_CURRENT_SOURCE_DIR}/JSONBackupBench.cpp)
target_link_libraries(JSONBackupBench PRIVATE Korrin Qt5::Sql benchmark::benchmark)
# The template document is written by the store-thread half of the store, through its private header.
target_include_directories(JSONBackupBench PRIVATE ${PROJECT_SOURCE_DIR}/Korrin/src/storage/json)
# The server's document types are read from the checkout's data folder.
target_compile_definitions(JSONBackupBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
