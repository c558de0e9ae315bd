add_executable(TokenValidationBench ${CMAKE_CURRENT_SOURCE_DIR}/TokenValidationBench.cpp)
target_link_libraries(TokenValidationBench PRIVATE Korrin Qt5::Sql benchmark::benchmark)
target_compile_definitions(TokenValidationBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
