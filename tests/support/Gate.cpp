#include "support/Gate.h"

namespace TestSupport {

void Gate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
}

bool Gate::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool Gate::wait(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_opened.wait_for(lock, timeout, [this] { return m_open; });
}

} // namespace TestSupport
