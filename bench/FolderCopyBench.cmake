add_executable(FolderCopyBench ${CMAKE_CURRENT_SOURCE_DIR}/FolderCopyBench.cpp)
target_link_libraries(FolderCopyBench PRIVATE Folders Quillon Korrin BreviaIndexServerTestSupport
  BreviaJsonServerTestSupport benchmark::benchmark Qt5::Core)
target_compile_definitions(FolderCopyBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
