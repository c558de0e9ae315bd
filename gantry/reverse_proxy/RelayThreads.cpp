#include "reverse_proxy/RelayThreads.h"

#include "reverse_proxy/ProxyEngine.h"

#include <boost/asio/executor_work_guard.hpp>

#include <thread>

namespace Gantry {

RelayThreads& RelayThreads::instance()
{
    // Never destroyed: relays may still run when the process exits.
    static RelayThreads* threads = new RelayThreads(ProxyEngine::threadCount());
    return *threads;
}

RelayThreads::RelayThreads(int threads)
{
    for (int i = 0; i < threads; ++i) {
        // One thread per loop: the loop neither locks for other threads nor wakes them.
        m_loops.push_back(std::make_unique<boost::asio::io_context>(1));
        boost::asio::io_context& loop = *m_loops.back();
        std::thread([&loop] {
            const auto work = boost::asio::make_work_guard(loop);
            loop.run();
        }).detach();
    }
}

boost::asio::io_context::executor_type RelayThreads::next()
{
    return m_loops[m_next.fetch_add(1, std::memory_order_relaxed) % m_loops.size()]->get_executor();
}

} // namespace Gantry
