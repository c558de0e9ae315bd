#pragma once

#include <cstdint>

namespace Korrin {

// State of a client-side connection to a sync server.
enum ConnectionState : int32_t {
    Uninitialized = 0,
    Connecting = 1,
    Handshake = 2,
    Connected = 3,
    ConnectionFailedTemporary = 4,
    ConnectionFailedPermanent = 5,
};

} // namespace Korrin
