#include "accounts/UserManager.h"

#include "accounts/AccountSql_p.h"
#include "core/KorrinErrors.h"
#include "locking/ScopedLock.h"


namespace Korrin {

using namespace AccountSql;

QList<User> UserManager::groupMembersSync(int groupId)
{
    QSqlQuery& query = statement(
        *m_connection,
        "SELECT u.id, full_name, email, password_hash, admin, blocked, need_email_confirmation, approved, created, "
        "last_login, password_history, password_timestamp FROM users u INNER JOIN group_users gu  ON u.id = "
        "gu.user_id AND gu.group_id = ? AND NOT u.archived",
        {groupId});
    ACCOUNT_EXEC_OR_THROW(query, "UserManager::groupMembersSync");
    QList<User> members;
    while (query.next()) {
        User user;
        fillUserFields(user, query);
        members.append(user);
    }
    query.finish();
    fillUserGroupsSync(members, groupId);
    return members;
}

Futures::Future<Group> UserManager::findGroupById(int id)
{
    return Futures::via(m_connection, [this, id] { return findGroupSync(id); });
}

Futures::Future<Group> UserManager::allUsersGroup()
{
    return findGroupById(defaultAllUsersGroup().id);
}

Futures::Future<QList<Group>> UserManager::listGroups()
{
    return Futures::via(m_connection, [this] {
        QSqlQuery& query = statement(*m_connection, "SELECT id, name, description FROM groups");
        ACCOUNT_EXEC_OR_THROW(query, "UserManager::listGroups");
        QList<Group> groups;
        while (query.next())
            groups.append(Group{query.value(0).toInt(), query.value(1).toString(), query.value(2).toString()});
        query.finish();
        return groups;
    });
}

Futures::Future<QList<User>> UserManager::groupMembers(int groupId)
{
    return Futures::via(m_connection, [this, groupId] { return groupMembersSync(groupId); });
}

Futures::Future<Group> UserManager::createGroup(const GroupFields& fields)
{
    if (!fields.name)
        return Futures::makeFuture<Group>(MissingFieldError("Missing group name"));
    return Futures::via(m_connection, [this, fields] {
        SqlColumnValues values;
        fillFields(values, fields);
        QSqlQuery& insert = statement(*m_connection, "INSERT INTO groups " + sqlInsertValues(values));
        sqlBind(insert, values);
        if (!ACCOUNT_EXEC(insert, "UserManager::createGroup")) {
            const QSqlError error = insert.lastError();
            if (error.databaseText().contains(QLatin1String("name")))
                throw DuplicateError("This group name is already in use");
            throw std::runtime_error(error.text().toStdString());
        }
        const int id = insert.lastInsertId().toInt();
        insert.finish();
        {
            Locking::ScopedLock lock(m_groupCacheMutex);
            m_groupCache[id];
        }
        const Group group = findGroupSync(id);
        groupAdded.raise(group);
        return group;
    });
}

Futures::Future<Group> UserManager::updateGroup(int id, const GroupFields& fields)
{
    if (id < 1000)
        return Futures::makeFuture<Group>(PermissionDeniedError("This group can't be modified"));
    return Futures::via(m_connection, [this, id, fields] {
        SqlColumnValues values;
        fillFields(values, fields);
        const Group old = findGroupSync(id);
        if (values.empty())
            return old;
        QSqlQuery& update = statement(*m_connection, "UPDATE groups SET " + sqlUpdateValues(values) + " WHERE id = ?");
        sqlBind(update, values);
        update.addBindValue(id);
        ACCOUNT_EXEC_OR_THROW(update, "UserManager::updateGroup");
        const Group group = findGroupSync(id);
        if (group != old)
            groupChanged.raise(group);
        return group;
    });
}

Futures::Future<Futures::Unit> UserManager::deleteGroup(int id)
{
    if (id < 1000)
        return Futures::makeFuture<Futures::Unit>(PermissionDeniedError("This group can't be deleted"));
    return Futures::via(m_connection, [this, id] {
        const QList<User> members = groupMembersSync(id);
        // The schema removes the group's memberships and permissions with it.
        QSqlQuery& remove = statement(*m_connection, "DELETE FROM groups WHERE id = ?", {id});
        ACCOUNT_EXEC_OR_THROW(remove, "UserManager::deleteGroup");
        if (remove.numRowsAffected() < 1)
            throw NotFoundError("Group not found");
        {
            Locking::ScopedLock lock(m_groupCacheMutex);
            m_groupCache.remove(id);
        }
        groupDeleted.raise(id);
        // Listeners mirror the groups from the record: read it again without the deleted group.
        for (const User& member : members)
            userUpdated.raise(findUserSync(member.id, IncludeUnconfirmed), false);
    });
}

Futures::Future<Futures::Unit> UserManager::addUserToGroup(int userId, int groupId)
{
    if (groupId < 1000)
        return Futures::makeFuture<Futures::Unit>(PermissionDeniedError("Users can't be added to this group"));
    if (userId == systemUser().id)
        return Futures::makeFuture<Futures::Unit>(PermissionDeniedError("This user can't be added to any group"));
    return Futures::via(m_connection, [this, userId, groupId] {
        findUserSync(userId, NoFlags);
        const Group group = findGroupSync(groupId);
        QSqlQuery& insert = statement(*m_connection, "INSERT INTO group_users (user_id, group_id) VALUES (?, ?)",
                                      {userId, groupId});
        if (!ACCOUNT_EXEC(insert, "UserManager::addUserToGroup")) {
            const QSqlError error = insert.lastError();
            if (error.databaseText().toLower().contains(QLatin1String("unique")))
                return;
            throw std::runtime_error(error.text().toStdString());
        }
        {
            Locking::ScopedLock lock(m_groupCacheMutex);
            m_groupCache[groupId].insert(userId);
        }
        // The record after the change, so that listeners see the new group.
        userUpdated.raise(findUserSync(userId, NoFlags), false);
        groupChanged.raise(group);
    });
}

Futures::Future<Futures::Unit> UserManager::removeUserFromGroup(int userId, int groupId)
{
    if (groupId < 1000)
        return Futures::makeFuture<Futures::Unit>(PermissionDeniedError("Users can't be removed from this group"));
    if (userId == systemUser().id)
        return Futures::makeFuture<Futures::Unit>(PermissionDeniedError("This user can't be removed from any groups"));
    return Futures::via(m_connection, [this, userId, groupId] {
        findUserSync(userId, NoFlags);
        const Group group = findGroupSync(groupId);
        QSqlQuery& remove = statement(*m_connection, "DELETE FROM group_users WHERE user_id = ? AND group_id = ?",
                                      {userId, groupId});
        ACCOUNT_EXEC_OR_THROW(remove, "UserManager::removeUserFromGroup");
        if (remove.numRowsAffected() < 1)
            return;
        {
            Locking::ScopedLock lock(m_groupCacheMutex);
            m_groupCache[groupId].remove(userId);
        }
        userUpdated.raise(findUserSync(userId, NoFlags), false);
        groupChanged.raise(group);
    });
}

} // namespace Korrin
