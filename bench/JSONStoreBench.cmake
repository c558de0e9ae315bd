add_executable(JSONStoreBench ${CMAKE_CURRENT_SOURCE_DIR}/JSONStoreBench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/NoteCanvas.cpp)
target_link_libraries(JSONStoreBench PRIVATE Korrin BreviaJsonServerTestSupport benchmark::benchmark)
# The canvas types are read from the checkout's data folder.
target_compile_definitions(JSONStoreBench PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
# The store-thread half of the store is reached through its private header.
target_include_directories(JSONStoreBench PRIVATE ${PROJECT_SOURCE_DIR}/Korrin/src/storage/json)
