add_executable(NoteElementBench ${CMAKE_CURRENT_SOURCE_DIR}/NoteElementBench.cpp
  ${PROJECT_SOURCE_DIR}/tests/quillon/elements/ElementTypes.cpp)
target_include_directories(NoteElementBench PRIVATE ${PROJECT_SOURCE_DIR}/tests/quillon/elements)
target_link_libraries(NoteElementBench PRIVATE Quillon Korrin benchmark::benchmark Qt5::Core)
