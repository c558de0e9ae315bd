#include "accounts/UserManager.h"

#include "accounts/AccountHost.h"
#include "accounts/AccountSql_p.h"
#include "accounts/EmailAddress.h"
#include "core/KorrinErrors.h"
#include "ferrow/ThreadAffinity.h"
#include "locking/ScopedLock.h"

#include <QHash>

namespace Korrin {

using namespace AccountSql;

namespace {

// "SELECT <the user columns> FROM users " followed by the condition.
QByteArray selectUsers(const char* condition)
{
    return QByteArrayLiteral("SELECT ") + kUserColumns + " FROM users " + condition;
}

// A refused insert or update: the duplicate e-mail error, else the database's full error text.
[[noreturn]] void throwWriteError(const QSqlQuery& query)
{
    const QSqlError error = query.lastError();
    if (error.databaseText().contains(QLatin1String("email")))
        throw DuplicateError("This email address is already in use");
    throw std::runtime_error(error.text().toStdString());
}

} // namespace

User UserManager::findUserSync(int id, int flags)
{
    QByteArray sql = selectUsers("WHERE id = ? AND NOT archived");
    if (!(flags & IncludeUnconfirmed))
        sql += " AND NOT need_email_confirmation";
    QSqlQuery& query = statement(*m_connection, sql, {id});
    ACCOUNT_EXEC_OR_THROW(query, "UserManager::findUserSync");
    if (!query.next())
        throw NotFoundError(QStringLiteral("Couldn't find a user with id %1").arg(id).toStdString());
    User user;
    fillUserFields(user, query);
    query.finish();
    user.groups = userGroupsSync(id);
    return user;
}

Futures::Future<User> UserManager::findUserById(int id)
{
    return Futures::via(m_connection, [this, id] { return findUserSync(id, NoFlags); });
}

Futures::Future<User> UserManager::guestUser()
{
    return findUserById(defaultGuestUserWithoutGroups().id);
}

Futures::Future<User> UserManager::findUserByEmail(const QString& email)
{
    return Futures::via(m_connection, [this, email = email.toLower()] {
        QSqlQuery& query = statement(
            *m_connection, selectUsers("WHERE email = ? AND NOT archived AND NOT need_email_confirmation"), {email});
        ACCOUNT_EXEC_OR_THROW(query, "UserManager::findUserByEmail");
        if (!query.next())
            throw NotFoundError("Invalid username or password.");
        User user;
        fillUserFields(user, query);
        query.finish();
        user.groups = userGroupsSync(user.id);
        return user;
    });
}

Futures::Future<QList<User>> UserManager::listUsers()
{
    return Futures::via(m_connection, [this] {
        QSqlQuery& query = statement(
            *m_connection, selectUsers("WHERE NOT archived AND NOT need_email_confirmation AND id >= ?"), {2});
        ACCOUNT_EXEC_OR_THROW(query, "UserManager::listUsers");
        QList<User> users;
        if (query.size() >= 1)
            users.reserve(query.size());
        while (query.next()) {
            User user;
            fillUserFields(user, query);
            users.append(user);
        }
        query.finish();
        fillUserGroupsSync(users);
        return users;
    });
}

Futures::Future<User> UserManager::createUser(const UserFields& fields)
{
    if (!m_server.hasServerDocuments())
        return Futures::makeFuture<User>(std::runtime_error("ServerDocuments not found"));
    if (!m_server.hasServerIndex())
        return Futures::makeFuture<User>(std::runtime_error("ServerIndex not found"));
    if (!fields.fullName)
        return Futures::makeFuture<User>(MissingFieldError("Missing user full name"));
    if (fields.email && !isValidEmail(*fields.email))
        return Futures::makeFuture<User>(std::invalid_argument("Invalid email address"));

    auto stored = Futures::via(m_connection, [this, fields = fields]() mutable {
        if (fields.needEmailConfirmation.value_or(false))
            fields.approved = false;
        SqlColumnValues values;
        fillFields(values, fields);
        if (fields.password)
            values.emplace_back("password_timestamp", QDateTime::currentDateTimeUtc());
        QSqlQuery& insert = statement(*m_connection, "INSERT INTO users " + sqlInsertValues(values));
        sqlBind(insert, values);
        if (!ACCOUNT_EXEC(insert, "UserManager::createUser"))
            throwWriteError(insert);
        const int id = insert.lastInsertId().toInt();
        insert.finish();
        User user = findUserSync(id, IncludeUnconfirmed);
        if (user.needEmailConfirmation)
            return std::pair(user, false);
        const Group group = joinAllUsersSync(id);
        user = findUserSync(id, NoFlags);
        userAdded.raise(user);
        groupChanged.raise(group);
        return std::pair(user, true);
    });
    return std::move(stored).via(m_server.mainThreadExecutor()).thenValue([this](std::pair<User, bool> result) {
        if (result.second)
            m_server.createHomeFolder(result.first);
        return result.first;
    });
}

Futures::Future<User> UserManager::updateUser(int id, const UserFields& fields)
{
    if (!m_server.hasServerDocuments())
        return Futures::makeFuture<User>(std::runtime_error("ServerDocuments not found"));
    if (!m_server.hasServerIndex())
        return Futures::makeFuture<User>(std::runtime_error("ServerIndex not found"));
    if (id >= 1000) {
        if (fields.email && !isValidEmail(*fields.email))
            return Futures::makeFuture<User>(std::invalid_argument("Invalid email address"));
    } else if (id == defaultGuestUserWithoutGroups().id) {
        if (fields.fullName || fields.email || fields.password || fields.admin)
            return Futures::makeFuture<User>(PermissionDeniedError("Guest user can't be modified"));
    } else if (id == systemUser().id) {
        return Futures::makeFuture<User>(PermissionDeniedError("System user can't be modified"));
    } else {
        return Futures::makeFuture<User>(PermissionDeniedError("This user can't be modified"));
    }
    const int historyCount = m_server.settings().passwordHistoryCount();

    // The flag says whether the home folder follows the change.
    auto stored = Futures::via(m_connection, [this, id, fields, historyCount] {
        const int flags = fields.needEmailConfirmation ? IncludeUnconfirmed : NoFlags;
        const User old = findUserSync(id, flags);
        if (fields.needEmailConfirmation.value_or(false) && !old.needEmailConfirmation)
            throw PermissionDeniedError("It is forbidden to unconfirm user");
        if (!old.needEmailConfirmation && fields.approved && !*fields.approved && old.approved)
            throw PermissionDeniedError("It is forbidden to unapprove user");
        SqlColumnValues values;
        fillFields(values, fields);
        if (values.empty())
            return std::pair(old, false);
        if (fields.password) {
            QStringList history = old.passwordHistory;
            history.append(old.password.combined());
            while (!history.isEmpty() && history.size() > std::max(historyCount, 0))
                history.removeFirst();
            values.emplace_back("password_history", history.isEmpty()
                                                        ? null(QVariant::String)
                                                        : QVariant(QLatin1Char('{') + history.join(QLatin1Char(',')) +
                                                                   QLatin1Char('}')));
            values.emplace_back("password_timestamp", QDateTime::currentDateTimeUtc());
        }
        QSqlQuery& update =
            statement(*m_connection, "UPDATE users SET " + sqlUpdateValues(values) + " WHERE id = ? AND NOT archived");
        sqlBind(update, values);
        update.addBindValue(id);
        if (!ACCOUNT_EXEC(update, "UserManager::updateUser"))
            throwWriteError(update);
        const User updated = findUserSync(id, flags);
        if (updated == old)
            return std::pair(updated, false);
        if (old.needEmailConfirmation) {
            if (updated.needEmailConfirmation)
                return std::pair(updated, false);
            const Group group = joinAllUsersSync(id);
            userAdded.raise(updated);
            groupChanged.raise(group);
            return std::pair(updated, true);
        }
        userUpdated.raise(updated, false);
        return std::pair(updated, updated.fullName != old.fullName);
    });
    return std::move(stored).via(m_server.mainThreadExecutor()).thenValue([this](std::pair<User, bool> result) {
        if (result.second) {
            if (m_server.hasHomeFolder(result.first.id))
                m_server.renameHomeFolder(result.first);
            else
                m_server.createHomeFolder(result.first);
        }
        return result.first;
    });
}

void UserManager::updateLastLoginSync(int id, const QDateTime& time)
{
    FERROW_ASSERT_THREAD(*m_connection);
    QSqlQuery& update =
        statement(*m_connection, "UPDATE users SET last_login = ? WHERE id = ? AND NOT archived", {time, id});
    ACCOUNT_EXEC_OR_THROW(update, "UserManager::updateLastLoginSync");
    const int changed = update.numRowsAffected();
    update.finish();
    if (changed < 1)
        throw NotFoundError(QStringLiteral("Couldn't find a user with id %1").arg(id).toStdString());
    userUpdated.raise(findUserSync(id, NoFlags), false);
}

Futures::Future<Futures::Unit> UserManager::deleteUser(int id)
{
    if (!m_server.hasServerDocuments())
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("ServerDocuments not found"));
    if (!m_server.hasServerIndex())
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("ServerIndex not found"));
    if (id < 1000)
        return Futures::makeFuture<Futures::Unit>(PermissionDeniedError("This user can't be deleted"));

    auto stored = Futures::via(m_connection, [this, id] {
        const QList<Group> groups = userGroupsSync(id);
        QSqlQuery& archive = statement(
            *m_connection,
            "UPDATE users SET full_name = ?, email = ?, password_hash = ?, admin = ?, archived = ? WHERE id = ? AND "
            "NOT archived",
            {QStringLiteral("Deleted user #%1").arg(id), QStringLiteral("deleted user #%1").arg(id),
             null(QVariant::String), false, true, id});
        ACCOUNT_EXEC_OR_THROW(archive, "UserManager::deleteUser");
        if (archive.numRowsAffected() < 1)
            throw NotFoundError("User not found");
        QSqlQuery& memberships = statement(*m_connection, "DELETE FROM group_users WHERE user_id = ?", {id});
        ACCOUNT_EXEC_OR_THROW(memberships, "UserManager::deleteUser");
        {
            Locking::ScopedLock lock(m_groupCacheMutex);
            for (QSet<int>& members : m_groupCache)
                members.remove(id);
        }
        {
            Locking::ScopedLock lock(m_userCacheMutex);
            m_userCache.remove(id);
        }
        QSqlQuery& tokens = statement(*m_connection, "DELETE FROM access_tokens WHERE user_id = ?", {id});
        ACCOUNT_EXEC_OR_THROW(tokens, "UserManager::deleteUser");
        QSqlQuery& permissions = statement(*m_connection, "DELETE FROM user_permissions WHERE user_id = ?", {id});
        ACCOUNT_EXEC_OR_THROW(permissions, "UserManager::deleteUser");
        QSqlQuery& check = statement(*m_connection, "SELECT need_email_confirmation FROM users WHERE id = ?", {id});
        ACCOUNT_EXEC_OR_THROW(check, "UserManager::deleteUser");
        if (!check.next())
            throw NotFoundError("User not found");
        const bool unconfirmed = check.value(0).toBool();
        check.finish();
        if (!unconfirmed)
            userDeleted.raise(id);
        for (const Group& group : groups)
            groupChanged.raise(group);
    });
    return std::move(stored).via(m_server.mainThreadExecutor()).thenValue([this, id](Futures::Unit) {
        m_server.deleteUserContent(id);
        return Futures::Unit();
    });
}

Group UserManager::findGroupSync(int id)
{
    QSqlQuery& query = statement(*m_connection, "SELECT name, description FROM groups WHERE id = ?", {id});
    ACCOUNT_EXEC_OR_THROW(query, "UserManager::findGroupSync");
    if (!query.next())
        throw NotFoundError(QStringLiteral("Couldn't find a group with id %1").arg(id).toStdString());
    Group group{id, query.value(0).toString(), query.value(1).toString()};
    query.finish();
    return group;
}

QList<Group> UserManager::userGroupsSync(int userId)
{
    QSqlQuery& query = statement(
        *m_connection,
        "SELECT id, name, description FROM groups g INNER JOIN group_users gu  ON g.id = gu.group_id AND gu.user_id = ? "
        "ORDER BY g.id",
        {userId});
    ACCOUNT_EXEC_OR_THROW(query, "UserManager::userGroupsSync");
    QList<Group> groups;
    if (query.size() >= 1)
        groups.reserve(query.size());
    while (query.next())
        groups.append(Group{query.value(0).toInt(), query.value(1).toString(), query.value(2).toString()});
    query.finish();
    return groups;
}

void UserManager::fillUserGroupsSync(QList<User>& users, std::optional<int> membersOfGroup)
{
    if (users.isEmpty())
        return;
    QHash<int, User*> byId;
    byId.reserve(users.size());
    for (User& user : users) {
        user.groups.clear();
        byId.insert(user.id, &user);
    }
    // Memberships in group order, so each user's list comes out as userGroupsSync gives it; those of
    // users outside the list are skipped. For one group's members only their memberships are read.
    QSqlQuery& query =
        membersOfGroup ? statement(*m_connection,
                                   "SELECT gu.user_id, g.id, g.name, g.description FROM groups g INNER JOIN group_users gu "
                                   "ON g.id = gu.group_id WHERE gu.user_id IN (SELECT user_id FROM group_users WHERE "
                                   "group_id = ?) ORDER BY g.id",
                                   {*membersOfGroup})
                       : statement(*m_connection,
                                   "SELECT gu.user_id, g.id, g.name, g.description FROM groups g INNER JOIN group_users gu "
                                   "ON g.id = gu.group_id ORDER BY g.id");
    ACCOUNT_EXEC_OR_THROW(query, "UserManager::fillUserGroupsSync");
    while (query.next()) {
        if (User* user = byId.value(query.value(0).toInt()))
            user->groups.append(Group{query.value(1).toInt(), query.value(2).toString(), query.value(3).toString()});
    }
    query.finish();
}

} // namespace Korrin
