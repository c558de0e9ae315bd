add_executable(NoteWidgetWriterBench ${CMAKE_CURRENT_SOURCE_DIR}/NoteWidgetWriterBench.cpp)
target_link_libraries(NoteWidgetWriterBench PRIVATE Calloway Quillon Korrin benchmark::benchmark Qt5::Core)
