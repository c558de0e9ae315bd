add_executable(ElementsBench ${CMAKE_CURRENT_SOURCE_DIR}/ElementsBench.cpp
  ${PROJECT_SOURCE_DIR}/tests/quillon/elements/CanvasServerFixture.cpp
  ${PROJECT_SOURCE_DIR}/tests/quillon/elements/ElementTypes.cpp)
target_include_directories(ElementsBench PRIVATE ${PROJECT_SOURCE_DIR}/tests/quillon/elements)
target_link_libraries(ElementsBench PRIVATE Quillon Korrin Tolvik Varnet BreviaTestSupport BreviaJsonServerTestSupport
  benchmark::benchmark Qt5::Core)
target_compile_definitions(ElementsBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
