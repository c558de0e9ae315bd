#pragma once

#include <boost/asio/io_context.hpp>


namespace Gantry {

// The threads that run the reverse proxy's tasks. They outlive each run, and the process: relayed
// sync connections are not cut by a stop and end only when one side closes.
class ProxyEngine
{
public:
    static ProxyEngine& instance();
    boost::asio::io_context& io() { return m_io; }
    // One thread per CPU the process may run on, at most four: threads beyond its CPUs would only hand
    // each relayed message on to one another.
    static int threadCount();

private:
    explicit ProxyEngine(int threads);

    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
};

} // namespace Gantry
