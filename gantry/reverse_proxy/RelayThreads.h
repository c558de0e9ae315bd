#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace Gantry {

// The threads that move the bytes of plain sync relays: each runs a loop of its own that waits for its
// sockets and moves their bytes itself, so that a relayed message wakes one thread and is not handed on
// to another, as a loop shared by several threads does. A relay stays on the thread it was given. They
// outlive every run, and the process, like the engine's threads.
class RelayThreads
{
public:
    static RelayThreads& instance();

    // The loop for the next relay, in turn.
    boost::asio::io_context::executor_type next();

private:
    explicit RelayThreads(int threads);

    std::vector<std::unique_ptr<boost::asio::io_context>> m_loops;
    std::atomic<unsigned> m_next{0};
};

} // namespace Gantry
