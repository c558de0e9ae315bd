add_executable(ReverseProxyBench ${CMAKE_CURRENT_SOURCE_DIR}/ReverseProxyBench.cpp)
target_link_libraries(ReverseProxyBench PRIVATE Gantry BreviaLoopbackSocket OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
