# A load program, not a Google Benchmark: one client's change latency while another floods 1 MiB changes and
# a thousand connections open, over TCP loopback, with the server in a child process of its own.
add_executable(FloodFairnessLoad ${CMAKE_CURRENT_SOURCE_DIR}/FloodFairnessLoad.cpp ${CMAKE_CURRENT_SOURCE_DIR}/CanvasLoad.cpp)
target_link_libraries(FloodFairnessLoad PRIVATE Korrin Tolvik BreviaServerTestSupport Qt5::Core Qt5::Network)
target_compile_definitions(FloodFairnessLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
