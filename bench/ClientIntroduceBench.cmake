add_executable(ClientIntroduceBench ${CMAKE_CURRENT_SOURCE_DIR}/ClientIntroduceBench.cpp)
target_link_libraries(ClientIntroduceBench PRIVATE Korrin Tolvik BreviaJsonServerTestSupport BreviaTestSupport benchmark::benchmark Qt5::Core)
target_compile_definitions(ClientIntroduceBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
