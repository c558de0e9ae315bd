add_executable(SubscribeBench ${CMAKE_CURRENT_SOURCE_DIR}/SubscribeBench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/NoteCanvas.cpp)
target_link_libraries(SubscribeBench PRIVATE Korrin Tolvik BreviaJsonServerTestSupport benchmark::benchmark Qt5::Core)
target_compile_definitions(SubscribeBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
