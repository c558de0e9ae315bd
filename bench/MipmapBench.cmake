add_executable(MipmapBench ${CMAKE_CURRENT_SOURCE_DIR}/MipmapBench.cpp)
target_link_libraries(MipmapBench PRIVATE Korrin Qt5::Gui)
