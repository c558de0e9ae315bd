add_executable(CanvasNodeIndexBench ${CMAKE_CURRENT_SOURCE_DIR}/CanvasNodeIndexBench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/NoteCanvas.cpp)
target_link_libraries(CanvasNodeIndexBench PRIVATE Calloway Quillon Korrin BreviaJsonServerTestSupport benchmark::benchmark Qt5::Core)
