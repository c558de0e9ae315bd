#pragma once

#include <memory>

namespace Korrin {
class ClientToServerConnection;
class DocumentConnection;
}

namespace Quillon {

// The client connection through which the document is subscribed; null when there is none or it is
// being destroyed, so that a gone connection reads as not connected.
std::shared_ptr<Korrin::ClientToServerConnection> liveConnection(const Korrin::DocumentConnection& document);

} // namespace Quillon
