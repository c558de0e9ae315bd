# A load program, not a Google Benchmark: server info through the HTTP front end and the REST back end
# with 64 kept-alive connections, and the first request of a new token, which opens its in-process
# connection into the sync server.
add_executable(RestGatewayLoad ${CMAKE_CURRENT_SOURCE_DIR}/RestGatewayLoad.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/RestLoadSetup.cpp)
target_link_libraries(RestGatewayLoad PRIVATE BreviaCallowayTestSupport Calloway Korrin Qt5::Core)
target_compile_definitions(RestGatewayLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
