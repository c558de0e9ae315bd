#pragma once

#include <cstdint>

namespace Korrin {

// Lock state of one attribute as this client sees it.
enum AttributeLockStatus : uint8_t {
    Unlocked = 0,
    LockedByMe = 1,
    LockRequestedByMe = 2,
    LockedByOther = 3,
};

} // namespace Korrin
