# A load program, not a Google Benchmark: fan-out latency of one canvas's changes to N clients over TCP
# loopback, with the server in a child process of its own.
add_executable(FanOutLoad ${CMAKE_CURRENT_SOURCE_DIR}/FanOutLoad.cpp ${CMAKE_CURRENT_SOURCE_DIR}/CanvasLoad.cpp)
target_link_libraries(FanOutLoad PRIVATE Korrin Tolvik Gantry BreviaServerTestSupport Qt5::Core Qt5::Network OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
