# A JSON store of many canvases and their assets written to disk, shared by the backup benchmarks.
add_library(BreviaCanvasStoreFiles STATIC ${CMAKE_CURRENT_SOURCE_DIR}/CanvasStoreFiles.cpp)
target_include_directories(BreviaCanvasStoreFiles PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The template canvas is written by the store-thread half of the store, through its private header.
target_include_directories(BreviaCanvasStoreFiles PRIVATE ${PROJECT_SOURCE_DIR}/Korrin/src/storage/json)
target_link_libraries(BreviaCanvasStoreFiles PUBLIC Korrin Qt5::Core PRIVATE Qt5::Sql)
# The server's document types are read from the checkout's data folder.
target_compile_definitions(BreviaCanvasStoreFiles PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
