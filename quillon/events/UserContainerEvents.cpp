#include "quillon/events/UserContainerEvents.h"

namespace Quillon {

// Constant-initialised: an event without listeners is one null pointer, so nothing runs at load time.
constinit Ostrel::Event<std::shared_ptr<Korrin::ClientToServerConnection>, bool> UserContainerEvents::onGuestBlocked;

} // namespace Quillon
