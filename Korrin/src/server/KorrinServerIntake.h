#pragma once

#include <cstddef>

namespace Korrin {

// The real client address of a connection that a reverse proxy of this process relays to the sync
// server, looked up by the peer port the server sees: 1 with the NUL-terminated address copied into
// the buffer, 0 when the proxy knows no client under the port, -1 when the buffer is too small (the
// size then holds the length needed). The application sets it at start-up; without one, a loopback
// peer keeps its loopback address.
using RealIpLookup = int (*)(int port, char* buffer, size_t* size);
void setRealIpLookup(RealIpLookup lookup);

} // namespace Korrin
