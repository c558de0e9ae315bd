/*
 * Turns a proof of identity, be it a password, an existing token or an address from SAML, into a
 * new login token, and ends such logins again. The three login methods find the user in their own
 * way and then meet in loginImpl, which applies the common checks, stores the hash with an expiry
 * and announces the token. Their last step records a failure from any point of the chain and
 * throws it on unchanged. Guests get no token. Hashing and password work run on the password
 * executor, SQL on the connection.
 */
#include "accounts/AuthHandler.h"

#include "accounts/AbsentPassword.h"
#include "accounts/AccountHost.h"
#include "accounts/AccountSql_p.h"
#include "accounts/ActingUser.h"
#include "accounts/AuditLog.h"
#include "accounts/UserManager.h"
#include "core/KorrinErrors.h"

namespace Korrin {

using namespace AccountSql;

// Expects a user whose identity the caller has already established; it tests only whether that
// user may log in now. All refusals come before the insert, so a refused login leaves no row
// behind.
Futures::Future<UserAndPlainToken> AuthHandler::loginImpl(const User& user, LoginFlags flags, LoginMethod method,
                                                          const QByteArray& ipAddress)
{
    const int maxPasswordAge = m_services.host->settings().maxPasswordAge();
    Pending pending(this);
    return Futures::via(m_services.passwordExecutor,
                        [this, user, method, maxPasswordAge] {
                            if (user.id < 1000)
                                throw PermissionDeniedError("This user can't log in");
                            throwIfNotActive(user);
                            // The age limit concerns only logins that use the password itself;
                            // token and SAML logins pass with an old one. A limit of 0 or less
                            // switches it off.
                            if (method == LoginMethod::Password && maxPasswordAge > 0) {
                                // QDate::daysTo gives 0 for an invalid date, so without this test
                                // a password with no timestamp would look as if it had been set
                                // today.
                                if (!user.passwordTimestamp.isValid())
                                    throw std::logic_error("No password timestamp available");
                                const qint64 days = user.passwordTimestamp.toUTC().date().daysTo(now().date());
                                // Calendar days are counted, not spans of 24 hours. With a limit
                                // of 30, a password set on 1 March still works on 30 March, 29
                                // days later, and is refused on 31 March.
                                if (days >= maxPasswordAge)
                                    throw PasswordExpiredError("Password is too old.");
                            }
                            const QString plainToken = createRandomToken(user.password.combined().toUtf8());
                            UserToken token;
                            token.tokenHash = TokenHash(plainToken);
                            return UserAndPlainToken{user, token, plainToken};
                        })
        .via(m_services.connection)
        .thenValue([this, flags, method, ipAddress, pending](UserAndPlainToken login) {
            const QDateTime current = now();
            const int lifetime =
                flags.testFlag(LoginFlag::Remember) ? longLoginTokenLifetime : loginTokenLifetime;
            // The expiry is fixed at login. Being non-NULL, it also marks the row as a login token
            // rather than an API token.
            const QDateTime expiry = current.addSecs(lifetime);
            QSqlQuery& insert = statement(
                *m_services.connection,
                "INSERT INTO access_tokens (token_hash, user_id, created, valid_until) VALUES (?, ?, ?, ?)",
                {login.token.tokenHash.text(), login.user.id, current, expiry});
            ACCOUNT_EXEC_OR_THROW(insert, "AuthHandler::loginImpl");
            insert.finish();
            m_services.users->updateLastLoginSync(login.user.id, current);
            if (m_services.auditLog)
                m_services.auditLog->logLogin(ipAddress, login.user, method);
            login.token.userId = login.user.id;
            login.token.created = current.toLocalTime();
            login.token.validUntil = expiry.toLocalTime();
            tokenCreated.raise(login.token);
            return login;
        });
}

// When password logins are disabled the answer comes before the chain starts, so that refusal is
// neither logged as a login failure nor costs any password work.
Futures::Future<UserAndPlainToken> AuthHandler::loginWithPassword(const QString& email, const QString& password,
                                                                  const QByteArray& ipAddress, LoginFlags flags)
{
    if (!m_services.host->settings().isPasswordAuthEnabled())
        return Futures::makeFuture<UserAndPlainToken>(PermissionDeniedError("Password authentication is disabled"));
    Pending pending(this);
    // Every failure costs one bcrypt run, so that the answer's time does not tell which addresses
    // have accounts.
    return m_services.users->findUserByEmail(email)
        .via(m_services.passwordExecutor)
        .thenError(Futures::tag_t<NotFoundError>{}, [password](NotFoundError& notFound) -> User {
            // The outcome of the comparison is ignored here, as the address is unknown whatever
            // the password is.
            AbsentPassword::matches(password);
            throw notFound;
        })
        .thenValue([password](User user) {
            // An account without a password takes the same substitute comparison as an unknown
            // address.
            const bool matches = user.password.isSet() ? user.password.passwordMatches(password)
                                                       : AbsentPassword::matches(password);
            if (!matches)
                throw PermissionDeniedError("Invalid username or password");
            return user;
        })
        .thenValue([this, flags, ipAddress](User user) {
            return loginImpl(user, flags, LoginMethod::Password, ipAddress);
        })
        .thenError([this, ipAddress, email, pending](Futures::exception_wrapper&& error) -> UserAndPlainToken {
            // This step also catches what loginImpl throws, so an expired password or an inactive
            // user is logged like a wrong password. Throwing the error on keeps its type for the
            // caller.
            logLoginFailure(ipAddress, LoginMethod::Password, email);
            error.throw_exception();
        });
}

// The token presented stays as it is; a new login token is issued beside it with its own expiry.
Futures::Future<UserAndPlainToken> AuthHandler::loginWithToken(const QString& plainToken, const QByteArray& ipAddress,
                                                               LoginFlags flags)
{
    Pending pending(this);
    return validateToken(plainToken)
        .thenValue([this, flags, ipAddress](UserAndToken owner) {
            return loginImpl(owner.user, flags, LoginMethod::Token, ipAddress);
        })
        .thenError([this, ipAddress, pending](Futures::exception_wrapper&& error) -> UserAndPlainToken {
            // No address is known when a token fails, so the log gets an empty one.
            logLoginFailure(ipAddress, LoginMethod::Token, QString());
            error.throw_exception();
        });
}

// Nothing here examines a SAML response. The caller must have verified it and pass only the
// address it vouches for.
Futures::Future<UserAndPlainToken> AuthHandler::loginSamlUser(const QString& email, const QByteArray& ipAddress,
                                                              LoginFlags flags)
{
    Pending pending(this);
    return m_services.users->findUserByEmail(email)
        .thenValue([this, flags, ipAddress](User user) {
            return loginImpl(user, flags, LoginMethod::Saml, ipAddress);
        })
        .thenError([this, ipAddress, email, pending](Futures::exception_wrapper&& error) -> UserAndPlainToken {
            logLoginFailure(ipAddress, LoginMethod::Saml, email);
            error.throw_exception();
        });
}

// The guest doesn't go through loginImpl, so the activity check, the last login time and the log
// entry are repeated here.
Futures::Future<User> AuthHandler::connectAsGuest(const QByteArray& ipAddress)
{
    Pending pending(this);
    return m_services.users->guestUser().via(m_services.connection).thenValue([this, ipAddress, pending](User guest) {
        throwIfNotActive(guest);
        m_services.users->updateLastLoginSync(guest.id, now());
        if (m_services.auditLog)
            m_services.auditLog->logLogin(ipAddress, guest, LoginMethod::Guest);
        return guest;
    });
}

// Holding the plain token is enough to end it; actor only goes into the audit log. A token that is
// no longer stored counts as success, so logging out twice does no harm.
Futures::Future<Futures::Unit> AuthHandler::logout(const QString& plainToken, const ActingUser& actor)
{
    Pending pending(this);
    return Futures::via(m_services.passwordExecutor, [plainToken] { return TokenHash(plainToken); })
        .via(m_services.connection)
        .thenValue([this, actor, pending](TokenHash hash) {
            // The owner and the kind are read before the delete, since the announcement needs both
            // and the row is gone afterwards. A token used for logout may be an API token, and it
            // is then deleted too.
            QSqlQuery& select = statement(*m_services.connection,
                                          "SELECT user_id, valid_until FROM access_tokens WHERE token_hash = ?",
                                          {hash.text()});
            ACCOUNT_EXEC_OR_THROW(select, "AuthHandler::logout");
            if (!select.next()) {
                select.finish();
                return;
            }
            const int userId = select.value(0).toInt();
            const bool apiToken = select.value(1).isNull();
            select.finish();
            QSqlQuery& remove =
                statement(*m_services.connection, "DELETE FROM access_tokens WHERE token_hash = ?", {hash.text()});
            ACCOUNT_EXEC_OR_THROW(remove, "AuthHandler::logout");
            remove.finish();
            if (m_services.auditLog)
                m_services.auditLog->logLogout(actor, userId);
            tokenDeleted.raise(hash, apiToken ? TokenFlag::ApiToken : TokenFlag::ValidLoginToken, userId);
        });
}

} // namespace Korrin
