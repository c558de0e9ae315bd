# A load program, not a Google Benchmark: completed handshakes per second over TCP loopback.
add_executable(HandShakeLoad ${CMAKE_CURRENT_SOURCE_DIR}/HandShakeLoad.cpp)
target_link_libraries(HandShakeLoad PRIVATE Korrin Tolvik BreviaServerTestSupport Qt5::Core Qt5::Network)
