/*
 * Guards a flag with a mutex and signals its change; nothing resets the flag, so late waiters
 * return at once.
 */
#include "support/Gate.h"

#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

namespace TestSupport {

void Gate::open()
{
    Locking::ScopedLock lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
}

bool Gate::isOpen() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_open;
}

bool Gate::wait(std::chrono::milliseconds timeout) const
{
    Locking::UniqueLock lock(m_mutex);
    // The predicate is checked before sleeping and after each wake-up, so a spurious one does not
    // end the wait.
    return m_opened.wait_for(lock.native(), timeout, [this]() LOCKING_REQUIRES(m_mutex) { return m_open; });
}

} // namespace TestSupport
