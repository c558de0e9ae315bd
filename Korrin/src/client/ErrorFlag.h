#pragma once

#include "ferrow/FlagsT.h"

namespace Korrin {

// Bits of the latest error of a client connection; 0 after a successful handshake.
enum ErrorFlag : unsigned int {
    ERROR_NONE = 0,
    ERROR_HANDSHAKE_STATE = 0x01,
    ERROR_CONNECTION = 0x02,
    ERROR_REFUSED = 0x04,
    ERROR_INVALID_CREDENTIALS = 0x08,
    ERROR_PERMISSION_DENIED = 0x10,
    ERROR_LOGIN_FAILED = 0x20,
    ERROR_USER_BLOCKED = 0x40,
    ERROR_RECONNECT_REFUSED = 0x80,
    ERROR_STOPPED = 0x100,
};

using ErrorFlags = Ferrow::FlagsT<ErrorFlag, unsigned int>;

// Errors after which the connection is not resumed automatically.
inline constexpr unsigned int kNoReconnectErrorMask =
    ERROR_REFUSED | ERROR_INVALID_CREDENTIALS | ERROR_PERMISSION_DENIED | ERROR_LOGIN_FAILED;

} // namespace Korrin
