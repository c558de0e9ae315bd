add_executable(ProxyUploadBench ${CMAKE_CURRENT_SOURCE_DIR}/ProxyUploadBench.cpp)
target_link_libraries(ProxyUploadBench PRIVATE Gantry BreviaLoopbackSocket OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
