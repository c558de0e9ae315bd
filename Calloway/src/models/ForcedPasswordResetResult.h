#pragma once

#include "accounts/User.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace Calloway {

// The report of a forced password reset, carried by value from step to step: the user as the
// clearing of the password left it, the login tokens removed, the tokens that remain, and the
// failures that did not end the procedure.
struct ForcedPasswordResetResult {
    explicit ForcedPasswordResetResult(Korrin::User reset) : user(std::move(reset)) {}

    // {"user", "removed_login_token_count", "remaining_login_token_count",
    //  "remaining_access_token_count"} and each error text that is set.
    QJsonObject toJson() const;

    Korrin::User user;
    int removedLoginTokenCount = 0;
    int remainingLoginTokenCount = 0;
    int remainingAccessTokenCount = 0;
    std::optional<QString> tokenDeleteError;
    std::optional<QString> emailSendError;
};

} // namespace Calloway
