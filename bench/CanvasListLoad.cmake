# A load program, not a Google Benchmark: the REST canvas list of a caller whose server index holds many
# canvases, through the HTTP front end and the REST back end.
add_executable(CanvasListLoad ${CMAKE_CURRENT_SOURCE_DIR}/CanvasListLoad.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/RestLoadSetup.cpp)
target_link_libraries(CanvasListLoad PRIVATE BreviaCallowayTestSupport BreviaJsonServerTestSupport Calloway Korrin
  Quillon Qt5::Core)
target_compile_definitions(CanvasListLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
