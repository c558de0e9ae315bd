# A load program, not a Google Benchmark: the widget tree model of the REST API over HTTP: the widget list
# of one canvas at an offered rate, a note's move reaching many note streams and a client application,
# and notes created by requests one after the other.
add_executable(WidgetTreeLoad ${CMAKE_CURRENT_SOURCE_DIR}/WidgetTreeLoad.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/RestLoadSetup.cpp ${CMAKE_CURRENT_SOURCE_DIR}/NoteCanvas.cpp
  ${PROJECT_SOURCE_DIR}/tests/Calloway/models/accounts/StreamReader.cpp)
target_include_directories(WidgetTreeLoad PRIVATE ${PROJECT_SOURCE_DIR}/tests/Calloway/models/accounts)
target_link_libraries(WidgetTreeLoad PRIVATE BreviaCallowayTestSupport BreviaJsonServerTestSupport BreviaServerTestSupport
  Calloway Korrin
  Quillon Qt5::Core)
target_compile_definitions(WidgetTreeLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
