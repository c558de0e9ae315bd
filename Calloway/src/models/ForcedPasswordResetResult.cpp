#include "Calloway/models/ForcedPasswordResetResult.h"

#include "Calloway/rest/JsonSerializeHelpers.h"

namespace Calloway {

QJsonObject ForcedPasswordResetResult::toJson() const
{
    QJsonObject json{
        {QStringLiteral("user"), serializeUser(user)},
        {QStringLiteral("removed_login_token_count"), removedLoginTokenCount},
        {QStringLiteral("remaining_login_token_count"), remainingLoginTokenCount},
        {QStringLiteral("remaining_access_token_count"), remainingAccessTokenCount},
    };
    if (tokenDeleteError)
        json.insert(QStringLiteral("token_delete_error"), *tokenDeleteError);
    if (emailSendError)
        json.insert(QStringLiteral("email_send_error"), *emailSendError);
    return json;
}

} // namespace Calloway
