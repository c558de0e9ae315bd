#include "reverse_proxy/ProxyEngine.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace Gantry {

int ProxyEngine::threadCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
    return std::clamp(cpus, 1, 4);
}

ProxyEngine& ProxyEngine::instance()
{
    // Never destroyed: relays may still run when the process exits, and their threads must not
    // meet destroyed state.
    static ProxyEngine* engine = new ProxyEngine(threadCount());
    return *engine;
}

ProxyEngine::ProxyEngine(int threads) : m_io(threads), m_work(m_io.get_executor())
{
    for (int i = 0; i < threads; ++i)
        std::thread([this] { m_io.run(); }).detach();
}

} // namespace Gantry
