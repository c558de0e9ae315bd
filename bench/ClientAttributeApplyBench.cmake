add_executable(ClientAttributeApplyBench ${CMAKE_CURRENT_SOURCE_DIR}/ClientAttributeApplyBench.cpp)
target_link_libraries(ClientAttributeApplyBench PRIVATE Korrin Tolvik BreviaJsonServerTestSupport benchmark::benchmark Qt5::Core)
target_compile_definitions(ClientAttributeApplyBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
