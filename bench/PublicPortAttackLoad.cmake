# A load program, not a Google Benchmark: attacks on the public port of a running qv-brevia-server, with
# its descriptors, resident memory and a second client's latency during each. One source per attack family.
add_executable(PublicPortAttackLoad ${CMAKE_CURRENT_SOURCE_DIR}/PublicPortAttackLoad.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Http1Attacks.cpp)
target_link_libraries(PublicPortAttackLoad PRIVATE BreviaLoopbackSocket Threads::Threads)
