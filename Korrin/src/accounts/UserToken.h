#pragma once

#include "accounts/TokenHash.h"

#include <QDateTime>
#include <QString>

namespace Korrin {

// One row of `access_tokens` as handed out: a login token (with an expiry) or an API token.
struct UserToken {
    TokenHash tokenHash;
    QString description;
    int userId = 0;
    QDateTime created;
    QDateTime validUntil;
};

} // namespace Korrin
