#include "quillon/documents/ElementRegistry.h"

#include "ferrow/OnceMutex.h"

#include <mutex>

namespace Quillon {

std::shared_ptr<Korrin::ElementFactory> ElementRegistry::factory(const std::function<void(Korrin::ElementFactory&)>& build)
{
    // The flag, set with release after the pointer is stored, lets later readers skip the mutex.
    if (m_built.load(std::memory_order_acquire))
        return m_factory;
    std::lock_guard<std::recursive_mutex> lock(Ferrow::onceMutex());
    if (m_built.load(std::memory_order_relaxed))
        return m_factory;
    auto made = std::make_shared<Korrin::ElementFactory>();
    build(*made);
    m_factory = std::move(made);
    m_built.store(true, std::memory_order_release);
    return m_factory;
}

} // namespace Quillon
