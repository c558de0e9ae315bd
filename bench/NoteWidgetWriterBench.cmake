add_executable(NoteWidgetWriterBench ${CMAKE_CURRENT_SOURCE_DIR}/NoteWidgetWriterBench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/NoteCanvas.cpp)
target_link_libraries(NoteWidgetWriterBench PRIVATE Calloway Quillon Korrin BreviaJsonServerTestSupport benchmark::benchmark Qt5::Core)
