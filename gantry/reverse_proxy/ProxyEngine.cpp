#include "reverse_proxy/ProxyEngine.h"

#include <algorithm>
#include <thread>

namespace Gantry {

ProxyEngine& ProxyEngine::instance()
{
    // Never destroyed: relays may still run when the process exits, and their threads must not
    // meet destroyed state.
    static ProxyEngine* engine = new ProxyEngine;
    return *engine;
}

ProxyEngine::ProxyEngine()
{
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i)
        m_contexts.push_back(std::make_unique<Context>());
    for (const std::unique_ptr<Context>& context : m_contexts)
        std::thread([io = &context->io] { io->run(); }).detach();
}

boost::asio::io_context& ProxyEngine::io()
{
    return m_contexts[m_next.fetch_add(1, std::memory_order_relaxed) % m_contexts.size()]->io;
}

} // namespace Gantry
