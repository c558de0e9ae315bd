add_executable(PermissionCheckBench ${CMAKE_CURRENT_SOURCE_DIR}/PermissionCheckBench.cpp)
target_link_libraries(PermissionCheckBench PRIVATE Korrin Qt5::Sql benchmark::benchmark)
target_compile_definitions(PermissionCheckBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
