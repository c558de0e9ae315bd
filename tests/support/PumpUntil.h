#pragma once

#include "support/WaitFor.h"

#include "client/ConnectionManager.h"

#include <chrono>
#include <functional>

namespace TestSupport {

// Waits, bounded, until the condition holds, performing the messages the client received on the way as
// an application's frame loop does (ConnectionManager::update); false when the time-out passes first.
inline bool pumpUntil(Korrin::ConnectionManager& manager, const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return waitFor(
        [&] {
            manager.update();
            return condition();
        },
        timeout);
}

} // namespace TestSupport
