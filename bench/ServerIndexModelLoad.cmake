# A load program: the folder tree model of the REST API over HTTP, on the JSON store in this process.
add_executable(ServerIndexModelLoad ${CMAKE_CURRENT_SOURCE_DIR}/ServerIndexModelLoad.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/RestLoadSetup.cpp)
target_link_libraries(ServerIndexModelLoad PRIVATE BreviaCallowayTestSupport Calloway Korrin Qt5::Core)
target_compile_definitions(ServerIndexModelLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
