# A load program, not a Google Benchmark: the web gateway's mint latency under credential-free mints and the
# time of failed password logins, against the built program qv-brevia-server (or BREVIA_PROGRAM's).
add_executable(GatewayLoginLoad ${CMAKE_CURRENT_SOURCE_DIR}/GatewayLoginLoad.cpp)
target_link_libraries(GatewayLoginLoad PRIVATE Korrin BreviaJsonServerTestSupport BreviaServerTestSupport
  BreviaHttpTestSupport Qt5::Core Qt5::Network)
add_dependencies(GatewayLoginLoad qv-brevia-server)
target_compile_definitions(GatewayLoginLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  BREVIA_PROGRAM="$<TARGET_FILE:qv-brevia-server>")
