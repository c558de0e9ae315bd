#pragma once

#include "accounts/CanvasIdSet.h"
#include "accounts/User.h"

#include <QByteArray>

namespace Korrin {

// The user on whose behalf an operation runs, with the client's address and the canvases that the
// user reached through a share link.
struct ActingUser {
    User user;
    QByteArray ipAddress;
    CanvasIdSet linkCanvasIds;
};

} // namespace Korrin
