# A load program, not a Google Benchmark: one canvas room of the WebSocket bridge, many sockets fed from one
# change stream of a scripted REST API in the program; run it pinned with taskset.
add_executable(WsRoomLoad ${CMAKE_CURRENT_SOURCE_DIR}/WsRoomLoad.cpp)
target_link_libraries(WsRoomLoad PRIVATE BreviaProxyTestSupport Gantry Threads::Threads)
