/*
 * Creates, renames, deletes and lists the rows of access_tokens, a table that API tokens share
 * with login tokens; a NULL valid_until is what marks an API token. Checks that need no database
 * answer at once with a failed future, and the SQL then runs on the connection's executor. The
 * table holds only token hashes, so the plain text of an API token can be had only from the result
 * of createApiToken. Listeners of tokenCreated, tokenUpdated and tokenDeleted are told after the
 * statement has succeeded. listTokens and deleteTokens share the kind condition built by the
 * helpers at the top.
 */
#include "accounts/AuthHandler.h"

#include "accounts/AccountSql_p.h"
#include "accounts/ActingUser.h"
#include "accounts/AuditLog.h"
#include "accounts/UserManager.h"
#include "core/KorrinErrors.h"

#include <optional>
#include <utility>
#include <vector>

namespace Korrin {

using namespace AccountSql;

namespace {

// The condition that selects the chosen kinds, appended to a statement on one user's tokens, and
// whether it binds the current time. Empty when no kind is chosen; all three need no condition.
struct KindClause {
    // Starts with " AND", so it can only follow a statement that already has a WHERE condition.
    QByteArray text;
    bool bindsNow = false;
};

// No value and an empty clause are opposites: no value means nothing was chosen and callers must
// refuse it, while an empty clause puts no limit on the kinds. Mixing them up would turn a call
// without flags into one on all of the user's tokens.
std::optional<KindClause> kindClause(TokenFlags kinds)
{
    const bool api = kinds.testFlag(TokenFlag::ApiToken);
    const bool valid = kinds.testFlag(TokenFlag::ValidLoginToken);
    const bool expired = kinds.testFlag(TokenFlag::ExpiredLoginToken);
    if (!api && !valid && !expired)
        return std::nullopt;
    if (api && valid && expired)
        return KindClause{};
    QList<QByteArray> conditions;
    if (api)
        conditions.append("valid_until IS NULL");
    // Both login kinds together need no time bound, since valid and expired tokens between them
    // cover each row that has a valid_until. At the bound itself a token still counts as valid:
    // one that ends at 12:00:00 is valid at 12:00:00 and expired just after.
    if (valid && expired)
        conditions.append("valid_until IS NOT NULL");
    else if (valid)
        conditions.append("valid_until >= ?");
    else if (expired)
        conditions.append("valid_until < ?");
    const QByteArray joined = conditions.join(" OR ");
    // ApiToken with ValidLoginToken gives " AND (valid_until IS NULL OR valid_until >= ?)" and
    // bindsNow true. The parentheses are essential: AND binds tighter than OR, so without them the
    // second condition would match the tokens of other users too, and deleteTokens would remove
    // them.
    return KindClause{" AND (" + joined + ")", joined.contains('?')};
}

// The statement base + clause + tail with the user and, when the clause needs it, the time bound.
QSqlQuery& kindStatement(SqlConnection& connection, const QByteArray& base, const KindClause& clause, int userId,
                         const QDateTime& now, const QByteArray& tail = {})
{
    // Placeholders are positional. The user id belongs to the one in base and the time, bound
    // after it, to the one in the clause, so base must hold exactly one placeholder and tail none.
    QSqlQuery& query = statement(connection, base + clause.text + tail, {userId});
    if (clause.bindsNow)
        query.addBindValue(now);
    return query;
}

// An empty description is stored as an empty text, not as NULL.
QString storedText(const QString& text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

bool canManage(const User& actor, int ownerId)
{
    return actor.id == ownerId || actor.admin;
}

} // namespace

// The checks run from the actor to the owner and then to the relation between them, so an admin
// can create a token for someone else, but not for an owner with an id below 1000. An id of 999 is
// refused and 1000 passes, for both actor and owner.
Futures::Future<PlainUserToken> AuthHandler::createApiToken(const QString& description, const User& owner,
                                                            const ActingUser& actor)
{
    if (auto error = activeUserError(actor.user))
        return Futures::makeFuture<PlainUserToken>(std::move(error));
    if (actor.user.id < 1000)
        return Futures::makeFuture<PlainUserToken>(PermissionDeniedError("This user can't create API tokens"));
    if (owner.id < 1000)
        return Futures::makeFuture<PlainUserToken>(PermissionDeniedError("This user can't have API tokens"));
    if (!canManage(actor.user, owner.id))
        return Futures::makeFuture<PlainUserToken>(PermissionDeniedError("Not allowed"));
    Pending pending(this);
    // The seed comes from the actor's password data, even when the token is for another owner. It
    // is copied here, so the job on the password executor needs nothing from this object.
    const QByteArray seed = actor.user.password.combined().toUtf8();
    return Futures::via(m_services.passwordExecutor,
                        [seed] {
                            PlainUserToken created;
                            created.plainToken = createRandomToken(seed);
                            created.token.tokenHash = TokenHash(created.plainToken);
                            return created;
                        })
        .via(m_services.connection)
        .thenValue([this, description, owner, actor, pending](PlainUserToken created) {
            const QDateTime current = now();
            // The insert names no valid_until, and that is what makes the row an API token for the
            // other queries.
            QSqlQuery& insert = statement(
                *m_services.connection,
                "INSERT INTO access_tokens (token_hash, description, user_id, created) VALUES (?, ?, ?, ?)",
                {created.token.tokenHash.text(), storedText(description), owner.id, current});
            ACCOUNT_EXEC_OR_THROW(insert, "AuthHandler::createApiToken");
            insert.finish();
            created.token.description = description;
            created.token.userId = owner.id;
            // The row and the returned token take their creation time from the same reading of the
            // clock; only the returned one is turned into local time.
            created.token.created = current.toLocalTime();
            if (m_services.auditLog)
                m_services.auditLog->logCreateApiToken(actor, owner, created.token);
            tokenCreated.raise(created.token);
            return created;
        });
}

// The row is read first because only it tells who owns the token, so the right to manage it can't
// be checked before the connection is reached. An unknown hash and the hash of a login token both
// end in NotFoundError.
Futures::Future<UserToken> AuthHandler::updateApiTokenDescription(const TokenHash& hash, const QString& description,
                                                                  const ActingUser& actor)
{
    if (auto error = activeUserError(actor.user))
        return Futures::makeFuture<UserToken>(std::move(error));
    Pending pending(this);
    return Futures::via(m_services.connection, [this, hash, description, actor, pending] {
        SqlConnection& connection = *m_services.connection;
        QSqlQuery& select = statement(
            connection, "SELECT user_id, created FROM access_tokens WHERE token_hash = ? AND valid_until is NULL",
            {hash.text()});
        ACCOUNT_EXEC_OR_THROW(select, "AuthHandler::updateApiTokenDescription");
        if (!select.next()) {
            select.finish();
            throw NotFoundError("Invalid token");
        }
        UserToken token;
        token.tokenHash = hash;
        token.description = description;
        token.userId = select.value(0).toInt();
        token.created = utcColumn(select.value(1)).toLocalTime();
        // The values needed have been copied out by now. The query is held by reference, so its
        // result is closed before further statements run on the connection.
        select.finish();
        if (!canManage(actor.user, token.userId))
            throw PermissionDeniedError("Not allowed");
        // The owner must be active as well as the actor, so even an admin can't rename a token of
        // an inactive user.
        throwIfNotActive(m_services.users->findUserSync(token.userId, UserManager::NoFlags));
        // This statement doesn't test valid_until again; it relies on the select above having
        // accepted the hash as an API token.
        QSqlQuery& update = statement(connection, "UPDATE access_tokens SET description = ? WHERE token_hash = ?",
                                      {storedText(description), hash.text()});
        ACCOUNT_EXEC_OR_THROW(update, "AuthHandler::updateApiTokenDescription");
        update.finish();
        if (m_services.auditLog)
            m_services.auditLog->logUpdateApiToken(actor, token.userId, token);
        tokenUpdated.raise(token);
        return token;
    });
}

// Works like the update, but doesn't ask whether the owner is active, so an admin can still remove
// the tokens of an inactive user.
Futures::Future<Futures::Unit> AuthHandler::deleteApiToken(const TokenHash& hash, const ActingUser& actor)
{
    if (auto error = activeUserError(actor.user))
        return Futures::makeFuture<Futures::Unit>(std::move(error));
    Pending pending(this);
    return Futures::via(m_services.connection, [this, hash, actor, pending] {
        SqlConnection& connection = *m_services.connection;
        QSqlQuery& select = statement(
            connection, "SELECT user_id FROM access_tokens WHERE token_hash = ? AND valid_until is NULL", {hash.text()});
        ACCOUNT_EXEC_OR_THROW(select, "AuthHandler::deleteApiToken");
        if (!select.next()) {
            select.finish();
            throw NotFoundError("Invalid token");
        }
        const int ownerId = select.value(0).toInt();
        select.finish();
        if (!canManage(actor.user, ownerId))
            throw PermissionDeniedError("Not allowed");
        QSqlQuery& remove = statement(connection, "DELETE FROM access_tokens WHERE token_hash = ?", {hash.text()});
        ACCOUNT_EXEC_OR_THROW(remove, "AuthHandler::deleteApiToken");
        remove.finish();
        if (m_services.auditLog)
            m_services.auditLog->logDeleteApiToken(actor, ownerId, hash);
        tokenDeleted.raise(hash, TokenFlag::ApiToken, ownerId);
    });
}

// The right to see the tokens is checked before the flags, so a caller without it gets
// PermissionDeniedError even when kinds is empty.
Futures::Future<std::vector<UserToken>> AuthHandler::listTokens(int userId, const User& actor, TokenFlags kinds)
{
    if (!canManage(actor, userId))
        return Futures::makeFuture<std::vector<UserToken>>(PermissionDeniedError("Not allowed"));
    if (auto error = activeUserError(actor))
        return Futures::makeFuture<std::vector<UserToken>>(std::move(error));
    const std::optional<KindClause> clause = kindClause(kinds);
    if (!clause)
        return Futures::makeFuture<std::vector<UserToken>>(
            std::invalid_argument("listTokens wasn't given any flags"));
    Pending pending(this);
    return Futures::via(m_services.connection, [this, userId, clause = *clause, pending] {
        QSqlQuery& select = kindStatement(
            *m_services.connection, "SELECT token_hash, description, created, valid_until FROM access_tokens WHERE user_id = ?",
            clause, userId, now());
        ACCOUNT_EXEC_OR_THROW(select, "AuthHandler::listTokens");
        std::vector<UserToken> tokens;
        // QSqlQuery::size() is -1 when the driver can't tell the number of rows. Cast to size_t
        // that would be a huge reservation, hence the test.
        if (select.size() > 0)
            tokens.reserve(size_t(select.size()));
        while (select.next()) {
            UserToken token;
            token.tokenHash = TokenHash::fromStored(select.value(0).toString());
            token.description = select.value(1).toString();
            token.userId = userId;
            token.created = utcColumn(select.value(2)).toLocalTime();
            const QDateTime validUntil = utcColumn(select.value(3));
            // An API token keeps a null validUntil in the result, which is how a reader of the
            // list can tell it from a login token.
            token.validUntil = validUntil.isNull() ? QDateTime() : validUntil.toLocalTime();
            tokens.push_back(std::move(token));
        }
        select.finish();
        return tokens;
    });
}

// Stricter than canManage: a user who isn't an admin can't use this even on their own tokens. The
// result is the number of rows removed, and 0 is not an error.
Futures::Future<int> AuthHandler::deleteTokens(int userId, const ActingUser& actor, TokenFlags kinds)
{
    if (!actor.user.admin)
        return Futures::makeFuture<int>(PermissionDeniedError("Not allowed"));
    if (auto error = activeUserError(actor.user))
        return Futures::makeFuture<int>(std::move(error));
    const std::optional<KindClause> clause = kindClause(kinds);
    if (!clause)
        return Futures::makeFuture<int>(std::invalid_argument("deleteTokens wasn't given any flags"));
    Pending pending(this);
    return Futures::via(m_services.connection, [this, userId, clause = *clause, pending] {
        // One reading of the clock serves both the statement and the sorting of its rows below.
        // With a second reading, a token deleted as valid at 12:00:00 that ends a moment later
        // could be announced as expired.
        const QDateTime current = now();
        // RETURNING makes the deletion itself report its rows, so the announced tokens are exactly
        // the deleted ones. A select beforehand could miss a token added in between.
        QSqlQuery& remove = kindStatement(*m_services.connection, "DELETE FROM access_tokens WHERE user_id = ?", clause,
                                          userId, current, " RETURNING token_hash, valid_until");
        ACCOUNT_EXEC_OR_THROW(remove, "AuthHandler::deleteTokens");
        // Each removed token is announced, as a single deletion is, so that the streams that list it
        // and the sessions that use it learn of its end.
        std::vector<std::pair<TokenHash, TokenFlags>> removed;
        while (remove.next()) {
            const QDateTime validUntil = utcColumn(remove.value(1));
            const TokenFlags kind = validUntil.isNull()      ? TokenFlags(TokenFlag::ApiToken)
                                    : validUntil >= current ? TokenFlags(TokenFlag::ValidLoginToken)
                                                             : TokenFlags(TokenFlag::ExpiredLoginToken);
            removed.emplace_back(TokenHash::fromStored(remove.value(0).toString()), kind);
        }
        remove.finish();
        // The rows were gathered first so that listeners run after the query is finished, not
        // while its result is still being read.
        for (const auto& [hash, kind] : removed)
            tokenDeleted.raise(hash, kind, userId);
        return int(removed.size());
    });
}

} // namespace Korrin
