add_executable(FolderCopyBench ${CMAKE_CURRENT_SOURCE_DIR}/FolderCopyBench.cpp)
target_link_libraries(FolderCopyBench PRIVATE Folders benchmark::benchmark)
