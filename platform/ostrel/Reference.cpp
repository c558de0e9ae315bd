#include "ostrel/Reference.h"

#include "locking/ScopedLock.h"
#include "ostrel/Event.h"

#include <utility>

namespace Ostrel {

Reference::~Reference()
{
    std::weak_ptr<void> old;
    {
        Locking::ScopedLock lock(m_mutex);
        old = std::exchange(m_block, nullptr);
    }
    EventDetail::InPlaceCall::waitForRelease(old);
}

std::weak_ptr<void> Reference::weak() const
{
    Locking::ScopedLock lock(m_mutex);
    if (!m_block)
        m_block = newBlock();
    return m_block;
}

void Reference::renew()
{
    std::shared_ptr<void> fresh = newBlock();
    Locking::ScopedLock lock(m_mutex);
    m_block.swap(fresh);
}

std::shared_ptr<void> Reference::newBlock() const
{
    // Points at this reference (so that a locked handle is never null) and owns nothing.
    return std::shared_ptr<void>(const_cast<Reference*>(this), [](void*) {});
}

} // namespace Ostrel
