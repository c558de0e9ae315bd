#pragma once

#include <QtGlobal>

namespace Ferrow::TCPServerSocket {

// A TCP port that was free on 127.0.0.1 a moment ago (bound and released), chosen at random below the
// kernel's ephemeral range where it has one; 0 on failure.
quint16 randomOpenTCPPort();

} // namespace Ferrow::TCPServerSocket
