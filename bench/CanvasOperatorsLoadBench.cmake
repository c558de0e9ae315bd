# A load program, not a Google Benchmark: a stored canvas of about 100,000 nodes loaded from the JSON store
# without and then with the data model's canvas operators; run it pinned with taskset.
add_executable(CanvasOperatorsLoadBench ${CMAKE_CURRENT_SOURCE_DIR}/CanvasOperatorsLoadBench.cpp)
target_link_libraries(CanvasOperatorsLoadBench PRIVATE Quillon Korrin BreviaJsonServerTestSupport BreviaTestSupport
  Qt5::Core)
target_compile_definitions(CanvasOperatorsLoadBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
