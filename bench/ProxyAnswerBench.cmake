add_executable(ProxyAnswerBench ${CMAKE_CURRENT_SOURCE_DIR}/ProxyAnswerBench.cpp)
target_link_libraries(ProxyAnswerBench PRIVATE Gantry BreviaLoopbackSocket PkgConfig::NGHTTP2 OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
