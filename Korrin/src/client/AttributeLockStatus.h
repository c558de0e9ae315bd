#pragma once

namespace Korrin {

// Lock state of one attribute as this client sees it.
enum AttributeLockStatus : int {
    Unlocked = 0,
    LockedByMe = 1,
    LockRequestedByMe = 2,
    LockedByOther = 3,
};

} // namespace Korrin
