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

ProxyEngine::ProxyEngine() : m_work(m_io.get_executor())
{
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i)
        std::thread([this] { m_io.run(); }).detach();
}


} // namespace Gantry
