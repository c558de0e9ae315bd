add_executable(AssetUploadBench ${CMAKE_CURRENT_SOURCE_DIR}/AssetUploadBench.cpp)
target_link_libraries(AssetUploadBench PRIVATE Korrin BreviaTransportTestSupport Qt5::Sql)
target_compile_definitions(AssetUploadBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
