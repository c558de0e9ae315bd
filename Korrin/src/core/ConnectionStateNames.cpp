/*
 * Translates a connection state into a string literal, which the caller must not free.
 */
#include "core/ConnectionStateNames.h"

namespace Korrin {

const char* toConnectionStateString(ConnectionState state)
{
    // With no default case, compilers can warn when a new state lacks a name.
    switch (state) {
    case Uninitialized:
        return "uninitialized";
    case Connecting:
        return "connecting";
    case Handshake:
        return "handshake";
    case Connected:
        return "connected";
    case ConnectionFailedTemporary:
        return "connection_failed_temporary";
    case ConnectionFailedPermanent:
        return "connection_failed_permanent";
    }
    return "unknown";
}

} // namespace Korrin
