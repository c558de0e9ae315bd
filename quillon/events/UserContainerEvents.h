#pragma once

#include "ostrel/Event.h"

#include <memory>

namespace Korrin {
class ClientToServerConnection;
} // namespace Korrin

namespace Quillon {

// The built-in guest account (user id 100) was blocked (true) or unblocked (false) while its document
// had a client connection. One event for the whole process.
struct UserContainerEvents
{
    static Ostrel::Event<std::shared_ptr<Korrin::ClientToServerConnection>, bool> onGuestBlocked;
};

} // namespace Quillon
