/*
 * Handles password resets and the confirmation of email addresses. A reset begins with
 * createPasswordResetToken, may be probed with validatePasswordResetToken and ends in
 * resetPassword, which uses the token up. Only token hashes are stored, and a token counts for a
 * limited time after its creation. The admin calls can drop a user's tokens or force a reset, and
 * the email calls leave the work to the user manager and add permission checks and audit entries.
 * Where no one is logged in, the user concerned stands in the audit log as the actor.
 */
#include "accounts/AuthHandler.h"

#include "accounts/AccountHost.h"
#include "accounts/AccountSql_p.h"
#include "accounts/ActingUser.h"
#include "accounts/AuditLog.h"
#include "accounts/UserManager.h"
#include "core/KorrinErrors.h"

#include <memory>
#include <optional>

namespace Korrin {

using namespace AccountSql;

namespace {

// A reset token is valid for a day from its insertion.
constexpr int kResetTokenLifetime = 86400;

// For requests that come without a login. It describes the user for the audit log and proves
// nothing about who sent the request.
ActingUser anonymousActor(const User& user, const QByteArray& ipAddress)
{
    ActingUser actor;
    actor.user = user;
    actor.ipAddress = ipAddress;
    return actor;
}

// A consumed reset token, put back when the reset it was taken for did not happen.
struct ConsumedResetToken {
    TokenHash hash;
    int userId = 0;
    // Kept so that a restored token doesn't gain time. One created on Monday at 10:00 and put back
    // on Tuesday at 09:00 still ends on Tuesday at 10:00.
    QDateTime created;
};

} // namespace

// An empty wrapper means no objection and tests as false. Callers depend on that when they write
// the call inside an if.
Futures::exception_wrapper AuthHandler::passwordGateError() const
{
    if (!m_services.host->settings().isPasswordAuthEnabled())
        return Futures::exception_wrapper(PermissionDeniedError("Password authentication is disabled"));
    return {};
}

// The gate is asked again here, although createPasswordResetToken has already asked it, because
// the setting can change while the user is being looked up.
Futures::exception_wrapper AuthHandler::passwordResetError(const User& user) const
{
    if (auto error = passwordGateError())
        return error;
    // The address lookup finds no account awaiting confirmation.
    if (user.needEmailConfirmation)
        return Futures::exception_wrapper(NotFoundError("Invalid username or password."));
    if (user.id < 1000)
        return Futures::exception_wrapper(PermissionDeniedError("Can't reset password for this user"));
    return {};
}

// Returns the plain token for delivery to the user, while the table gets its hash. Earlier tokens
// of the same user are left in place, so several can be valid at once until a successful reset
// removes them all.
Futures::Future<UserAndPasswordResetToken> AuthHandler::createPasswordResetToken(const QString& email,
                                                                                const QByteArray& ipAddress)
{
    if (auto error = passwordGateError())
        return Futures::makeFuture<UserAndPasswordResetToken>(std::move(error));
    Pending pending(this);
    return m_services.users->findUserByEmail(email)
        .via(m_services.connection)
        .thenValue([this, ipAddress, pending](User user) {
            if (auto error = passwordResetError(user))
                error.throw_exception();
            const QString token = createRandomToken(user.email.toUtf8());
            // The creation time isn't bound here, so the database has to supply it; the lifetime
            // checks in the other methods compare against that column.
            QSqlQuery& insert =
                statement(*m_services.connection, "INSERT INTO password_reset_tokens (reset_token, user_id) VALUES (?, ?)",
                          {TokenHash(token).text(), user.id});
            ACCOUNT_EXEC_OR_THROW(insert, "AuthHandler::createPasswordResetToken");
            insert.finish();
            if (m_services.auditLog)
                m_services.auditLog->logCreatePasswordResetToken(anonymousActor(user, ipAddress));
            return UserAndPasswordResetToken{user, token};
        });
}

// Only looks the token up and doesn't use it up, so success is no promise: the token can expire or
// be used before resetPassword is called.
Futures::Future<Futures::Unit> AuthHandler::validatePasswordResetToken(const QString& resetToken)
{
    if (auto error = passwordGateError())
        return Futures::makeFuture<Futures::Unit>(std::move(error));
    Pending pending(this);
    return Futures::via(m_services.passwordExecutor, [resetToken] { return TokenHash(resetToken); })
        .via(m_services.connection)
        .thenValue([this, pending](TokenHash hash) {
            QSqlQuery& select = statement(*m_services.connection,
                                          "SELECT user_id FROM password_reset_tokens WHERE reset_token = ? AND created >= ?",
                                          {hash.text(), now().addSecs(-kResetTokenLifetime)});
            ACCOUNT_EXEC_OR_THROW(select, "AuthHandler::validatePasswordResetToken");
            const bool found = select.next();
            select.finish();
            // Unknown and expired tokens give the same error, as the query doesn't tell them
            // apart.
            if (!found)
                throw PermissionDeniedError("Invalid token");
        });
}

// Runs in turns on two executors: hash the token, take it from the table, check and hash the new
// password, store it, then tidy up on the connection. The last step sees success and failure
// alike.
Futures::Future<Futures::Unit> AuthHandler::resetPassword(const QString& resetToken, const QString& password,
                                                          const QByteArray& ipAddress)
{
    if (auto error = passwordGateError())
        return Futures::makeFuture<Futures::Unit>(std::move(error));
    // A copy, so the whole reset is judged by the settings in force when it was called.
    const Settings settings = m_services.host->settings();
    Pending pending(this);
    // The token is taken in the statement that finds it, so two resets cannot both use it; when the
    // reset then fails before the password is stored, the token is put back as it was.
    auto consumed = std::make_shared<std::optional<ConsumedResetToken>>();
    return Futures::via(m_services.passwordExecutor, [resetToken] { return TokenHash(resetToken); })
        .via(m_services.connection)
        .thenValue([this, ipAddress, consumed, pending](TokenHash hash) {
            QSqlQuery& take = statement(
                *m_services.connection,
                "DELETE FROM password_reset_tokens WHERE reset_token = ? AND created >= ? RETURNING user_id, created",
                {hash.text(), now().addSecs(-kResetTokenLifetime)});
            ACCOUNT_EXEC_OR_THROW(take, "AuthHandler::resetPassword");
            if (!take.next()) {
                take.finish();
                if (m_services.auditLog)
                    m_services.auditLog->logResetPasswordFailure(ipAddress);
                throw PermissionDeniedError("Invalid token");
            }
            *consumed = ConsumedResetToken{hash, take.value(0).toInt(), utcColumn(take.value(1))};
            // The consumed token has been noted before the user is looked up, so a failed lookup
            // also leads to its return to the table.
            take.finish();
            return m_services.users->findUserSync((*consumed)->userId, UserManager::NoFlags);
        })
        .via(m_services.passwordExecutor)
        .thenValue([settings, password](User user) {
            // The check needs the user's data and so can only come after the token is taken. A
            // password that is too simple therefore uses the token up for a moment, and the
            // restore below lets the user try again with the same one.
            const UserManager::PasswordCheck check = UserManager::isPasswordComplex(settings, user, user.id, password);
            if (!check.passed())
                throw PasswordComplexityError(check.error.toStdString());
            // Only the password is filled in; the change carries no other field to the update.
            UserFields change;
            change.password.emplace();
            change.password->setPassword(password);
            return std::pair(user.id, change);
        })
        .thenValue([this, pending](std::pair<int, UserFields> change) {
            return m_services.users->updateUser(change.first, change.second);
        })
        .via(m_services.connection)
        .thenTry([this, ipAddress, consumed, pending](Futures::Try<User> result) {
            if (result.hasException()) {
                // Still empty when the token was unknown or expired, and then there is nothing to
                // put back.
                if (*consumed) {
                    QSqlQuery& restore = statement(
                        *m_services.connection,
                        "INSERT INTO password_reset_tokens (reset_token, user_id, created) VALUES (?, ?, ?)",
                        {(*consumed)->hash.text(), (*consumed)->userId, (*consumed)->created});
                    ACCOUNT_EXEC(restore, "AuthHandler::resetPassword");
                    restore.finish();
                }
                // Throws the first error on after the restore, so the caller learns why the reset
                // failed. Nothing below runs in that case.
                std::move(result).exception().throw_exception();
            }
            const User& user = result.value();
            if (m_services.auditLog)
                m_services.auditLog->logResetPassword(anonymousActor(user, ipAddress));
            // The token used is already gone; this removes the others the user had requested, so
            // that an older message can't change the new password.
            QSqlQuery& remove =
                statement(*m_services.connection, "DELETE FROM password_reset_tokens WHERE user_id = ?", {user.id});
            ACCOUNT_EXEC_OR_THROW(remove, "AuthHandler::resetPassword");
            remove.finish();
        });
}

// Succeeds as well when the user has no tokens.
Futures::Future<Futures::Unit> AuthHandler::deletePasswordResetTokens(int userId, const ActingUser& actor)
{
    if (auto error = adminError(actor.user))
        return Futures::makeFuture<Futures::Unit>(std::move(error));
    Pending pending(this);
    return Futures::via(m_services.connection, [this, userId, pending] {
        QSqlQuery& remove =
            statement(*m_services.connection, "DELETE FROM password_reset_tokens WHERE user_id = ?", {userId});
        ACCOUNT_EXEC_OR_THROW(remove, "AuthHandler::deletePasswordResetTokens");
        remove.finish();
    });
}

// Both outcomes are written to the audit log before the caller sees them, but a refusal for lack
// of admin rights returns earlier and isn't logged here.
Futures::Future<User> AuthHandler::forcePasswordReset(int userId, const ActingUser& actor)
{
    if (auto error = adminError(actor.user))
        return Futures::makeFuture<User>(std::move(error));
    Pending pending(this);
    return m_services.users->forcePasswordReset(userId).thenTry([this, userId, actor, pending](Futures::Try<User> result) {
        if (result.hasException()) {
            Futures::exception_wrapper error = std::move(result).exception();
            // The pointer refers to the exception held by error, so error has to outlive the log
            // call. It is null for something not derived from std::exception, and the entry then
            // gets no text.
            const std::exception* e = error.get_exception();
            if (m_services.auditLog)
                m_services.auditLog->logForcedPasswordResetFailure(actor, userId,
                                                                  e ? QString::fromUtf8(e->what()) : QString());
            error.throw_exception();
        }
        if (m_services.auditLog)
            m_services.auditLog->logForcedPasswordReset(actor, userId);
        return result.value();
    });
}

// Users may request a token for themselves, admins for anyone. The audit entry is written only
// after the user manager has succeeded.
Futures::Future<UserAndEmailConfirmToken> AuthHandler::createEmailConfirmToken(int userId, const QString& email,
                                                                              const ActingUser& actor)
{
    if (auto error = activeUserError(actor.user))
        return Futures::makeFuture<UserAndEmailConfirmToken>(std::move(error));
    if (actor.user.id != userId && !actor.user.admin)
        return Futures::makeFuture<UserAndEmailConfirmToken>(PermissionDeniedError("Not allowed"));
    Pending pending(this);
    return m_services.users->createEmailConfirmToken(userId, email)
        .thenValue([this, userId, email, actor, pending](UserAndEmailConfirmToken created) {
            if (m_services.auditLog)
                m_services.auditLog->logCreateEmailConfirmationToken(actor, userId, email);
            return created;
        });
}

// Takes no actor, since the token alone identifies the user. Who that is becomes known only from
// the result, which is why the audit entry is built from it.
Futures::Future<User> AuthHandler::confirmEmail(const QString& confirmToken, const QByteArray& ipAddress)
{
    Pending pending(this);
    return m_services.users->confirmEmail(confirmToken).thenValue([this, ipAddress, pending](User user) {
        if (m_services.auditLog)
            m_services.auditLog->logConfirmEmail(anonymousActor(user, ipAddress));
        return user;
    });
}

} // namespace Korrin
