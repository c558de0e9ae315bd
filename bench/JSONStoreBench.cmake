add_executable(JSONStoreBench ${CMAKE_CURRENT_SOURCE_DIR}/JSONStoreBench.cpp)
target_link_libraries(JSONStoreBench PRIVATE Korrin benchmark::benchmark)
# The store-thread half of the store is reached through its private header.
target_include_directories(JSONStoreBench PRIVATE ${PROJECT_SOURCE_DIR}/Korrin/src/storage/json)
