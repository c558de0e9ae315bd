# A load program, not a Google Benchmark: three HTTP/2 attacks on a running program's public port (a
# header list of table references, rapid resets, closed windows), with the program's descriptors and
# resident memory and a second client's REST latency sampled meanwhile.
add_executable(H2AttackLoad ${CMAKE_CURRENT_SOURCE_DIR}/H2AttackLoad.cpp)
target_link_libraries(H2AttackLoad PRIVATE BreviaLoopbackSocket BreviaTestSupport Threads::Threads)
