#pragma once

#include "accounts/User.h"
#include "accounts/UserToken.h"

#include "ferrow/FlagsT.h"

#include <QString>

namespace Korrin {

// The kinds of access token a selection or a deletion names.
enum class TokenFlag : unsigned int { ApiToken = 1, ValidLoginToken = 2, ExpiredLoginToken = 4 };
using TokenFlags = Ferrow::FlagsT<TokenFlag>;

// Remember makes a new login token live the long lifetime; no other bit is read.
enum class LoginFlag : unsigned int { Remember = 1 };
using LoginFlags = Ferrow::FlagsT<LoginFlag>;

// A validated token and its active owner.
struct UserAndToken {
    User user;
    UserToken token;
};

// The result of a login that issued a token; the plain token exists only here.
struct UserAndPlainToken {
    User user;
    UserToken token;
    QString plainToken;
};

// A new API token with its plain form, handed out once.
struct PlainUserToken {
    UserToken token;
    QString plainToken;
};

// A new password reset token and the user it resets; the plain token exists only here and in the mail.
struct UserAndPasswordResetToken {
    User user;
    QString resetToken;
};

} // namespace Korrin
