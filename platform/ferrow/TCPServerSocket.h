#pragma once

#include <QtGlobal>

namespace Ferrow::TCPServerSocket {

// A TCP port that was free on 127.0.0.1 a moment ago (bound to port 0 and released); 0 on failure.
quint16 randomOpenTCPPort();

} // namespace Ferrow::TCPServerSocket
