// The users model's reading of account parameters: the action, the account fields with their
// password rules and hashing, and the fixed fields of blocking, unblocking and approving.

#include "Calloway/models/UsersModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/RestapiError.h"

#include "accounts/AuthHandler.h"
#include "accounts/UserManager.h"
#include "config/Settings.h"
#include "core/KorrinErrors.h"
#include "server/KorrinServer.h"

#include <QVariant>

#include <array>
#include <utility>

namespace Calloway {

namespace {

// Compared with the id of the acting user, not with that of the account being changed.
constexpr int kSystemUserId = 1;

// A flag parameter: a boolean, or one of the texts "true", "false", "1", "0". Anything else is
// refused 4 rather than read as whatever the variant's conversion makes of it.
bool flagValue(const QVariantMap& parameters, const QString& name)
{
    // An absent parameter yields an invalid variant and ends in the throw below, so callers test
    // for presence first.
    const QVariant value = parameters.value(name);
    // The type decides, not the convertibility: the text "1" is accepted below, but a number 1 is
    // refused, as is the text "True", because the comparison is case-sensitive.
    if (value.type() == QVariant::Bool)
        return value.toBool();
    if (value.type() == QVariant::String) {
        const QString text = value.toString();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
    }
    throw RestapiError(QStringLiteral("%1 must be true or false").arg(name), GCI_BAD_REQUEST);
}

// Called only from work on the password executor, which keeps the hashing off the main thread. New
// callers should do likewise.
Korrin::ServerDocumentPassword hashed(const QString& password)
{
    Korrin::ServerDocumentPassword stored;
    stored.setPassword(password);
    return stored;
}

} // namespace

UsersModel::Action UsersModel::parseAction(const QVariantMap& parameters)
{
    if (!parameters.contains(QStringLiteral("action")))
        return NoAction;
    // The array size has to follow the entries: too small does not compile, too large leaves
    // trailing pairs with a null name.
    static const std::array<std::pair<const char*, Action>, 13> kActions{{
        {"setinfo", SetInfo},
        {"setpassword", SetPassword},
        {"block", Block},
        {"unblock", Unblock},
        {"create_user", CreateUser},
        {"register_user", RegisterUser},
        {"change_email", ChangeEmail},
        {"confirm_email", ConfirmEmail},
        {"create_reset_token", CreateResetToken},
        {"validate_reset_token", ValidateResetToken},
        {"reset_user_password", ResetUserPassword},
        {"approve", Approve},
        {"force_password_reset", ForcePasswordReset},
    }};
    // A value with no text form, such as a list, becomes an empty text, matches no entry and ends
    // as NoAction.
    const QString text = parameters.value(QStringLiteral("action")).toString();
    for (const auto& [name, action] : kActions)
        if (text == QLatin1String(name))
            return action;
    return NoAction;
}

// Only this one field is set and the others stay unset. The ready future gives it the same type as
// toUserFields, whose password path finishes later.
Futures::Future<Korrin::UserFields> UsersModel::userFieldsBlock()
{
    Korrin::UserFields fields;
    fields.blocked = true;
    return Futures::makeFuture(std::move(fields));
}

Futures::Future<Korrin::UserFields> UsersModel::userFieldsUnblock()
{
    Korrin::UserFields fields;
    // An explicit false, which differs from leaving the optional unset: unset would say nothing
    // about blocking.
    fields.blocked = false;
    return Futures::makeFuture(std::move(fields));
}

Futures::Future<Korrin::UserFields> UsersModel::userFieldsApprove()
{
    Korrin::UserFields fields;
    fields.approved = true;
    return Futures::makeFuture(std::move(fields));
}

// Without a password the fields come back in a ready future. With one, the rules are checked
// against the address given, else against the stored account of userId, and the hash is made on
// the password executor. Failures, including a malformed flag, arrive through the future, so
// callers need a single error path.
Futures::Future<Korrin::UserFields> UsersModel::toUserFields(const QVariantMap& parameters,
                                                             std::optional<int> userId) const
{
    Korrin::UserFields fields;
    try {
        // Presence is what counts: an absent parameter leaves its field unset, while one that is
        // present but empty sets it to an empty text.
        if (parameters.contains(QStringLiteral("name")))
            fields.fullName = parameters.value(QStringLiteral("name")).toString();
        if (parameters.contains(QStringLiteral("email")))
            fields.email = parameters.value(QStringLiteral("email")).toString();
        // Pairs each parameter name with the member it fills, so that "blocked" sent as "0" sets
        // fields.blocked to false. A further flag needs only another pair here.
        for (const auto& [name, member] :
             {std::pair<const char*, std::optional<bool> Korrin::UserFields::*>{"admin", &Korrin::UserFields::admin},
              {"blocked", &Korrin::UserFields::blocked},
              {"need_email_confirmation", &Korrin::UserFields::needEmailConfirmation},
              {"approved", &Korrin::UserFields::approved}})
            if (parameters.contains(QLatin1String(name)))
                fields.*member = flagValue(parameters, QLatin1String(name));
    } catch (const RestapiError& e) {
        return Futures::makeFuture<Korrin::UserFields>(e);
    }
    if (!parameters.contains(QStringLiteral("password")))
        return Futures::makeFuture(std::move(fields));

    const QString password = parameters.value(QStringLiteral("password")).toString();
    Futures::Executor* passwords = m_auth->passwordExecutor();
    // An address in the parameters wins even when userId is given: if both address and password
    // change, the password is checked against the new address.
    if (fields.email) {
        // The system user skips the rules on this path. The check runs on the calling thread, and
        // only the hash goes to the executor.
        if (m_user.id != kSystemUserId) {
            const auto check = Korrin::UserManager::isPasswordComplex(m_client.server().settings().passwordComplexity(),
                                                                      password, *fields.email);
            if (!check.passed())
                return Futures::makeFuture<Korrin::UserFields>(Korrin::PasswordComplexityError(check.error.toStdString()));
        }
        // The work captures values and not the model, so it reads none of the model's state from
        // the other thread.
        return Futures::via(passwords, [fields = std::move(fields), password]() mutable {
            fields.password = hashed(password);
            return std::move(fields);
        });
    }
    if (userId) {
        // Settings and acting id are copied here because the continuation runs on the password
        // executor, away from the main thread that owns the model's state.
        const Korrin::Settings settings = m_client.server().settings();
        const int actingId = m_user.id;
        return m_auth->findUserById(*userId, m_user)
            .via(passwords)
            .thenValue([fields = std::move(fields), password, settings, actingId](const Korrin::User& account) mutable {
                const auto check = Korrin::UserManager::isPasswordComplex(settings, account, actingId, password);
                if (!check.passed())
                    throw Korrin::PasswordComplexityError(check.error.toStdString());
                fields.password = hashed(password);
                return std::move(fields);
            });
    }
    // Reached with a password but neither address nor user id, as in a creation without an e-mail
    // address. The error type is that of a refused password, so callers map both to the same
    // status.
    return Futures::makeFuture<Korrin::UserFields>(
        Korrin::PasswordComplexityError("Was not able to get user information to check password complexity"));
}

Futures::Future<Korrin::UserFields> UsersModel::toUserFieldsWithPassword(const QVariantMap& parameters,
                                                                         int userId) const
{
    if (!m_user.admin)
        return Futures::makeFuture<Korrin::UserFields>(
            std::runtime_error("Password can be changed only through password endpoint"));
    // Passing the id lets a password sent without an address be checked against the stored
    // account.
    return toUserFields(parameters, userId);
}

Futures::Future<Korrin::UserFields> UsersModel::toUserFieldsPassword(const QVariantMap& parameters, int userId) const
{
    // Another account's password is refused before any password is looked at, so that the answer
    // tells nothing about that account's current password.
    if (!m_user.admin && userId != m_user.id)
        return Futures::makeFuture<Korrin::UserFields>(Korrin::PermissionDeniedError("Not allowed"));
    // With both parameters missing, this one is reported.
    if (!parameters.contains(QStringLiteral("new_password")))
        return Futures::makeFuture<Korrin::UserFields>(std::runtime_error("new_password is missing"));
    if (!parameters.contains(QStringLiteral("current_password")))
        return Futures::makeFuture<Korrin::UserFields>(std::runtime_error("current_password is missing"));
    const QString newPassword = parameters.value(QStringLiteral("new_password")).toString();
    const QString currentPassword = parameters.value(QStringLiteral("current_password")).toString();
    const Korrin::Settings settings = m_client.server().settings();
    const int actingId = m_user.id;
    return m_auth->findUserById(userId, m_user)
        .via(m_auth->passwordExecutor())
        .thenValue([newPassword, currentPassword, settings, actingId](const Korrin::User& account) {
            // The match is against the account being changed, for administrators too: one who
            // changes the password of user 5 must send user 5's current password. It comes before
            // the rules, so when both would fail the mismatch is reported.
            if (!account.password.passwordMatches(currentPassword))
                throw Korrin::PermissionDeniedError("The current password doesn't match");
            const auto check = Korrin::UserManager::isPasswordComplex(settings, account, actingId, newPassword);
            if (!check.passed())
                throw Korrin::PasswordComplexityError(check.error.toStdString());
            // Starts from empty fields, so other account parameters in the same request, such as a
            // name, have no effect here.
            Korrin::UserFields fields;
            fields.password = hashed(newPassword);
            return fields;
        });
}

} // namespace Calloway
