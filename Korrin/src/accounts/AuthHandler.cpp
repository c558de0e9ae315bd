#include "accounts/AuthHandler.h"

#include "accounts/AccountHost.h"
#include "accounts/AccountSql_p.h"
#include "accounts/ActingUser.h"
#include "accounts/AuditLog.h"
#include "accounts/RandomToken.h"
#include "accounts/UserManager.h"
#include "core/KorrinErrors.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

#include <QCryptographicHash>

#include <random>

namespace Korrin {

using namespace AccountSql;

AuthHandler::Pending::Pending(AuthHandler* handler) : m_handler(handler)
{
    Locking::ScopedLock lock(m_handler->m_pendingMutex);
    ++m_handler->m_pending;
}

AuthHandler::Pending::Pending(const Pending& other) : Pending(other.m_handler) {}

AuthHandler::Pending::~Pending()
{
    Locking::ScopedLock lock(m_handler->m_pendingMutex);
    if (--m_handler->m_pending == 0)
        m_handler->m_pendingDone.notify_all();
}

AuthHandler::AuthHandler(Services services) : m_services(std::move(services))
{
    if (!m_services.clock)
        m_services.clock = [] { return QDateTime::currentDateTimeUtc(); };
    runDbGarbageCollection();
    m_garbageCollectionTimer.setInterval(86400000);
    m_garbageCollectionTimer.setSingleShot(false);
    QObject::connect(&m_garbageCollectionTimer, &QTimer::timeout, [this] { runDbGarbageCollection(); });
    m_garbageCollectionTimer.start();
}

AuthHandler::~AuthHandler()
{
    m_garbageCollectionTimer.stop();
    // Queued work refers to the handler: let it finish (or be dropped by its executor) first.
    Locking::UniqueLock lock(m_pendingMutex);
    m_pendingDone.wait(lock.native(), [this]() LOCKING_REQUIRES(m_pendingMutex) { return m_pending == 0; });
}

QDateTime AuthHandler::now() const
{
    return m_services.clock().toUTC();
}

QByteArray AuthHandler::createRandomData(QByteArray seed, int n)
{
    thread_local std::random_device device("default");
    seed.reserve(seed.size() + std::max(n, 0));
    for (int i = 0; i < n; ++i)
        seed.append(char(uint32_t(device()) >> 24));
    return QCryptographicHash::hash(seed, QCryptographicHash::Sha3_256);
}

QString AuthHandler::createRandomToken(QByteArray seed)
{
    return Korrin::createRandomToken(seed);
}

Futures::exception_wrapper AuthHandler::activeUserError(const User& user)
{
    try {
        throwIfNotActive(user);
    } catch (...) {
        return Futures::exception_wrapper::fromCurrentException();
    }
    return {};
}

void AuthHandler::throwIfNotActive(const User& user)
{
    if (user.blocked) {
        if (user.id == UserManager::defaultGuestUserWithoutGroups().id)
            throw UserBlockedError("Guest user is blocked");
        throw UserBlockedError(QStringLiteral("User %1 is blocked").arg(user.email).toStdString());
    }
    if (user.needEmailConfirmation)
        throw PermissionDeniedError("User doesn't have a confirmed email address");
    if (!user.approved)
        throw PermissionDeniedError("User hasn't been approved");
}

Futures::Future<UserAndToken> AuthHandler::validateToken(const QString& plainToken)
{
    Pending pending(this);
    return Futures::via(m_services.passwordExecutor, [plainToken] { return TokenHash(plainToken); })
        .thenValue([this, pending](TokenHash hash) { return validateTokenHash(hash); });
}

Futures::Future<UserAndToken> AuthHandler::validateTokenHash(const TokenHash& hash)
{
    Pending pending(this);
    return Futures::via(m_services.connection, [this, hash, pending] { return validateTokenHashSync(hash); });
}

UserAndToken AuthHandler::validateTokenHashSync(const TokenHash& hash)
{
    const QDateTime current = now();
    QSqlQuery& select = statement(*m_services.connection,
                                  "SELECT user_id, description, created, valid_until, max_age FROM access_tokens "
                                  "WHERE token_hash = ? AND (valid_until IS NULL OR valid_until >= ?)",
                                  {hash.text(), current});
    ACCOUNT_EXEC_OR_THROW(select, "AuthHandler::validateTokenHash");
    if (!select.next())
        throw PermissionDeniedError("Invalid token");
    UserToken token;
    token.tokenHash = hash;
    token.userId = select.value(0).toInt();
    token.description = select.value(1).toString();
    const QDateTime created = utcColumn(select.value(2));
    const QDateTime validUntil = utcColumn(select.value(3));
    const QVariant maxAge = select.value(4);
    select.finish();
    token.created = created.toLocalTime();
    token.validUntil = validUntil.isNull() ? QDateTime() : validUntil.toLocalTime();

    User user = m_services.users->findUserSync(token.userId, UserManager::NoFlags);
    throwIfNotActive(user);
    if (user.id < 1000 && user.id != UserManager::systemUser().id)
        throw PermissionDeniedError("This user can't sign in");

    if (!validUntil.isNull() && !maxAge.isNull()) {
        const QDateTime expiry = current.addSecs(maxAge.toLongLong());
        QSqlQuery& update = statement(*m_services.connection,
                                      "UPDATE access_tokens SET valid_until = ? WHERE token_hash = ?",
                                      {expiry, hash.text()});
        ACCOUNT_EXEC_OR_THROW(update, "AuthHandler::validateTokenHash");
        update.finish();
        token.validUntil = expiry.toLocalTime();
        tokenUpdated.raise(token);
    }
    return UserAndToken{std::move(user), std::move(token)};
}

void AuthHandler::runDbGarbageCollection()
{
    m_services.users->runDbGarbageCollection();
    Pending pending(this);
    Futures::via(m_services.connection, [this, pending] { collectGarbageSync(); });
}

void AuthHandler::collectGarbageSync()
{
    SqlConnection& connection = *m_services.connection;
    const QDateTime current = now();
    QSqlQuery& builtIn = statement(connection, "DELETE FROM access_tokens WHERE user_id < ?", {1000});
    ACCOUNT_EXEC_OR_THROW(builtIn, "AuthHandler::runDbGarbageCollection");
    builtIn.finish();
    // The reset-token table comes with the password reset; a database without it has nothing to collect.
    if (connection.tableExists(QStringLiteral("password_reset_tokens"))) {
        QSqlQuery& resets = statement(connection, "DELETE FROM password_reset_tokens WHERE created < ?",
                                      {current.addSecs(-86400)});
        ACCOUNT_EXEC_OR_THROW(resets, "AuthHandler::runDbGarbageCollection");
        resets.finish();
    }
    QSqlQuery& expired = statement(
        connection, "DELETE FROM access_tokens WHERE valid_until IS NOT NULL AND valid_until < ?", {current});
    ACCOUNT_EXEC_OR_THROW(expired, "AuthHandler::runDbGarbageCollection");
    expired.finish();
}

void AuthHandler::logLoginFailure(const QByteArray& ipAddress, LoginMethod method, const QString& email) const
{
    if (m_services.auditLog)
        m_services.auditLog->logLoginFailure(ipAddress, method, email);
}

} // namespace Korrin
