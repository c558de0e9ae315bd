#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace Gantry {

// The threads that run the reverse proxy's tasks. They outlive each run, and the process: relayed
// sync connections are not cut by a stop and end only when one side closes.
//
// Each thread runs an I/O context of its own, and io() deals the contexts out in turn. A connection
// made on one context has its reads, writes and timers on that thread: a piece relayed from one
// socket to the other wakes no other thread and stays in one core's cache.
class ProxyEngine
{
public:
    static ProxyEngine& instance();
    // The next context in turn; objects that work together may sit on different contexts.
    boost::asio::io_context& io();

private:
    ProxyEngine();

    struct Context
    {
        boost::asio::io_context io{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    };
    std::vector<std::unique_ptr<Context>> m_contexts;
    std::atomic<size_t> m_next{0};
};

} // namespace Gantry
