#include "ostrel/Reference.h"

#include "ostrel/Event.h"

namespace Ostrel {

Reference::~Reference()
{
    std::weak_ptr<void> old = m_block.exchange(nullptr);
    EventDetail::InPlaceCall::waitForRelease(old);
}

std::weak_ptr<void> Reference::weak() const
{
    std::shared_ptr<void> block = m_block.load();
    if (block)
        return block;
    std::shared_ptr<void> created = newBlock();
    if (m_block.compare_exchange_strong(block, created))
        return created;
    return block; // another thread installed its block first
}

void Reference::renew()
{
    m_block.store(newBlock());
}

std::shared_ptr<void> Reference::newBlock() const
{
    // Points at this reference (so that a locked handle is never null) and owns nothing.
    return std::shared_ptr<void>(const_cast<Reference*>(this), [](void*) {});
}

} // namespace Ostrel
