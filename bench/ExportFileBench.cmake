add_executable(ExportFileBench ${CMAKE_CURRENT_SOURCE_DIR}/ExportFileBench.cpp)
target_link_libraries(ExportFileBench PRIVATE Korrin Qt5::Core benchmark::benchmark)
