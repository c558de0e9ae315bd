#pragma once

#include "accounts/User.h"

#include <QString>

namespace Korrin {

// An account with the e-mail confirmation token just issued for it, in plain, to be mailed.
struct UserAndEmailConfirmToken {
    User user;
    QString token;
};

} // namespace Korrin
