#pragma once

#include "accounts/User.h"

#include <QByteArray>
#include <QSet>

namespace Korrin {

// The user on whose behalf an operation runs, with the client's address and the canvases that the
// user reached through a share link.
struct ActingUser {
    User user;
    QByteArray ipAddress;
    QSet<QByteArray> linkCanvasIds;
};

} // namespace Korrin
