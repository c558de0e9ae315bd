add_executable(AssetUploadBench ${CMAKE_CURRENT_SOURCE_DIR}/AssetUploadBench.cpp)
target_link_libraries(AssetUploadBench PRIVATE Korrin Qt5::Sql)
