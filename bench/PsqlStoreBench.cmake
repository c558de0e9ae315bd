add_executable(PsqlStoreBench ${CMAKE_CURRENT_SOURCE_DIR}/PsqlStoreBench.cpp)
target_link_libraries(PsqlStoreBench PRIVATE Korrin Qt5::Sql benchmark::benchmark)
target_compile_definitions(PsqlStoreBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
