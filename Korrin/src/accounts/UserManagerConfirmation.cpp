#include "accounts/UserManager.h"

#include "accounts/AccountHost.h"
#include "accounts/AccountSql_p.h"
#include "accounts/RandomToken.h"
#include "accounts/TokenHash.h"
#include "core/KorrinErrors.h"
#include "ferrow/BGThreadExecutor.h"

namespace Korrin {

using namespace AccountSql;

namespace {

// The stored form of a token, computed on the background pool: bcrypt never runs on the caller's thread.
Futures::Future<TokenHash> hashOnBackground(const QString& token)
{
    return Futures::via(Ferrow::BGThreadExecutor::instance().get(), [token] { return TokenHash(token); });
}

// A redeemed confirmation token as it was stored.
struct RedeemedToken {
    int userId = 0;
    QString email;
    QDateTime created;
};

} // namespace

Futures::Future<UserAndEmailConfirmToken> UserManager::createEmailConfirmToken(int userId, const QString& email)
{
    const QString token = createRandomToken(email.toUtf8());
    return hashOnBackground(token).via(m_connection).thenValue(
        [this, userId, email = email.toLower(), token](const TokenHash& hash) {
            User user = findUserSync(userId, IncludeUnconfirmed);
            if (email != user.email) {
                QSqlQuery& used =
                    statement(*m_connection, "SELECT id FROM users WHERE email = ? AND NOT archived", {email});
                ACCOUNT_EXEC_OR_THROW(used, "UserManager::createEmailConfirmToken");
                const bool taken = used.next();
                used.finish();
                if (taken)
                    throw DuplicateError("Email is already in use.");
            }
            QSqlQuery& clear = statement(*m_connection, "DELETE FROM email_confirm_tokens WHERE user_id = ?", {userId});
            ACCOUNT_EXEC(clear, "UserManager::createEmailConfirmToken");
            QSqlQuery& insert = statement(
                *m_connection, "INSERT INTO email_confirm_tokens (confirm_token, user_id, email) VALUES (?, ?, ?)",
                {hash.text(), userId, email});
            ACCOUNT_EXEC_OR_THROW(insert, "UserManager::createEmailConfirmToken");
            return UserAndEmailConfirmToken{std::move(user), token};
        });
}

Futures::Future<User> UserManager::confirmEmail(const QString& token)
{
    const bool approvalRequired = m_server.settings().isAdminApprovalRequired();
    return hashOnBackground(token)
        .via(m_connection)
        .thenValue([this](const TokenHash& hash) {
            // The token is consumed by the statement that finds it, so two redemptions cannot both succeed.
            const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-86400);
            QSqlQuery& redeem = statement(*m_connection,
                                          "DELETE FROM email_confirm_tokens WHERE confirm_token = ? AND created >= ? "
                                          "RETURNING user_id, email, created",
                                          {hash.text(), limit});
            ACCOUNT_EXEC_OR_THROW(redeem, "UserManager::confirmEmail");
            if (!redeem.next())
                throw NotFoundError("Invalid email confirmation token.");
            RedeemedToken redeemed{redeem.value(0).toInt(), redeem.value(1).toString(), redeem.value(2).toDateTime()};
            redeem.finish();
            return std::pair(hash, redeemed);
        })
        .thenValue([this, approvalRequired](std::pair<TokenHash, RedeemedToken> found) {
            const TokenHash& hash = found.first;
            const RedeemedToken& redeemed = found.second;
            const auto restoreToken = [this, hash = hash, redeemed = redeemed](Futures::exception_wrapper error) {
                // A refused confirmation leaves the link usable for the rest of its day.
                return Futures::via(m_connection, [this, hash, redeemed, error]() -> User {
                    QSqlQuery& restore = statement(
                        *m_connection,
                        "INSERT INTO email_confirm_tokens (confirm_token, user_id, email, created) VALUES (?, ?, ?, ?)",
                        {hash.text(), redeemed.userId, redeemed.email, redeemed.created});
                    ACCOUNT_EXEC(restore, "UserManager::confirmEmail");
                    error.throw_exception();
                });
            };
            Futures::Future<User> confirmed = [&]() -> Futures::Future<User> {
                User user;
                try {
                    user = findUserSync(redeemed.userId, IncludeUnconfirmed);
                } catch (...) {
                    return Futures::makeFuture<User>(Futures::exception_wrapper::fromCurrentException());
                }
                if (redeemed.email != user.email) {
                    UserFields change;
                    change.email = redeemed.email;
                    return updateUser(user.id, change);
                }
                if (user.needEmailConfirmation) {
                    UserFields change;
                    change.needEmailConfirmation = false;
                    change.approved = !approvalRequired;
                    return updateUser(user.id, change);
                }
                return Futures::makeFuture(std::move(user));
            }();
            return std::move(confirmed).via(m_connection).thenTry([this, restoreToken](Futures::Try<User> result) {
                if (result.hasException())
                    return restoreToken(result.exception());
                const User user = result.value();
                return Futures::via(m_connection, [this, user] {
                    QSqlQuery& clear =
                        statement(*m_connection, "DELETE FROM email_confirm_tokens WHERE user_id = ?", {user.id});
                    ACCOUNT_EXEC_OR_THROW(clear, "UserManager::confirmEmail");
                    return user;
                });
            });
        });
}

Futures::Future<User> UserManager::findNotConfirmedUser(const QString& email)
{
    return Futures::via(m_connection, [this, email = email.toLower()] {
        QSqlQuery& query = statement(*m_connection,
                                     QByteArrayLiteral("SELECT ") + kUserColumns +
                                         " FROM users WHERE email = ? AND NOT archived AND need_email_confirmation",
                                     {email});
        ACCOUNT_EXEC_OR_THROW(query, "UserManager::findNotConfirmedUser");
        if (!query.next())
            throw NotFoundError("Unable to find not confirmed user.");
        User user;
        fillUserFields(user, query);
        query.finish();
        return user;
    });
}

Futures::Future<User> UserManager::forcePasswordReset(int userId)
{
    if (!m_server.hasServerDocuments())
        return Futures::makeFuture<User>(std::runtime_error("ServerDocuments not found"));
    if (!m_server.hasServerIndex())
        return Futures::makeFuture<User>(std::runtime_error("ServerIndex not found"));
    return Futures::via(m_connection, [this, userId] {
        QSqlQuery& reset = statement(
            *m_connection, "UPDATE users SET password_hash = NULL, password_timestamp = NULL WHERE id = ? AND NOT archived",
            {userId});
        ACCOUNT_EXEC_OR_THROW(reset, "UserManager::forcePasswordReset");
        const User user = findUserSync(userId, NoFlags);
        userUpdated.raise(user, true);
        return user;
    });
}

} // namespace Korrin
