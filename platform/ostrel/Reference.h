#pragma once

#include "locking/Mutex.h"

#include <memory>

namespace Ostrel {

// A weak owner token for event listeners. weak() hands out handles to one lifetime block; renew()
// replaces the block so that listeners owned through old handles lapse; the destructor expires the block
// and waits until no listener call running on another thread still holds it.
class Reference
{
public:
    Reference() = default;
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    ~Reference();

    std::weak_ptr<void> weak() const;
    void renew();

private:
    std::shared_ptr<void> newBlock() const;

    // A plain lock rather than std::atomic<std::shared_ptr>: libstdc++'s lock bit in the latter is
    // released without ordering after a load, which ThreadSanitizer reports as a race with the next store.
    mutable Locking::Mutex m_mutex;
    mutable std::shared_ptr<void> m_block LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Ostrel
