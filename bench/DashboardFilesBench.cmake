add_executable(DashboardFilesBench ${CMAKE_CURRENT_SOURCE_DIR}/DashboardFilesBench.cpp)
target_link_libraries(DashboardFilesBench PRIVATE Gantry BreviaLoopbackSocket OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
