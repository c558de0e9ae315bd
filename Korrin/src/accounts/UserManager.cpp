#include "accounts/UserManager.h"

#include "accounts/AccountSql_p.h"
#include "ferrow/ThreadAffinity.h"
#include "locking/ScopedLock.h"
#include "sql/SqlConnection.h"


namespace Korrin {

using namespace AccountSql;

UserManager::UserManager(AccountHost& server, SqlConnection* connection)
    : m_server(server), m_connection(connection)
{
    Futures::via(m_connection, [this] { loadCaches(); }).get();
}

UserManager::~UserManager()
{
    // Queued work (the internal-server repair, the clean-up, operations whose futures were dropped)
    // uses this manager; it runs before the manager goes.
    if (!m_connection->isOwnThread()) {
        try {
            Futures::via(m_connection, [] {}).get();
        } catch (const std::exception&) {
            // A stopped connection runs nothing more, so nothing can reach this manager.
        }
    }
}

void UserManager::loadCaches()
{
    QSqlQuery& groups = statement(*m_connection, "SELECT id FROM groups");
    ACCOUNT_EXEC_OR_THROW(groups, "UserManager::loadCaches");
    {
        Locking::ScopedLock lock(m_groupCacheMutex);
        while (groups.next())
            m_groupCache[groups.value(0).toInt()];
    }
    groups.finish();

    QSqlQuery& members = statement(*m_connection, "SELECT group_id, user_id FROM group_users");
    ACCOUNT_EXEC_OR_THROW(members, "UserManager::loadCaches");
    {
        Locking::ScopedLock lock(m_groupCacheMutex);
        while (members.next())
            m_groupCache[members.value(0).toInt()].insert(members.value(1).toInt());
    }
    members.finish();

    QSqlQuery& users = statement(*m_connection, "SELECT id FROM users WHERE NOT archived AND NOT need_email_confirmation");
    ACCOUNT_EXEC_OR_THROW(users, "UserManager::loadCaches");
    {
        Locking::ScopedLock lock(m_userCacheMutex);
        while (users.next())
            m_userCache.insert(users.value(0).toInt());
    }
    users.finish();
}

QSet<int> UserManager::cachedUsers() const
{
    Locking::ScopedLock lock(m_userCacheMutex);
    return m_userCache;
}

QMap<int, QSet<int>> UserManager::cachedGroups() const
{
    Locking::ScopedLock lock(m_groupCacheMutex);
    return m_groupCache;
}

void UserManager::initInternalServer()
{
    m_internalServer.store(true);
    Futures::via(m_connection, [this] {
        const User user = internalServerUser();
        QSqlQuery& replaceUser = statement(*m_connection, "REPLACE INTO users (id, admin, full_name) VALUES (?, ?, ?)",
                                           {user.id, int(user.admin), user.fullName});
        ACCOUNT_EXEC_OR_THROW(replaceUser, "UserManager::initInternalServer");
        QSqlQuery& replaceMember = statement(
            *m_connection, "REPLACE INTO group_users (user_id, group_id) VALUES (?, ?)", {user.id, 1});
        ACCOUNT_EXEC_OR_THROW(replaceMember, "UserManager::initInternalServer");
        {
            Locking::ScopedLock lock(m_groupCacheMutex);
            m_groupCache[1].insert(user.id);
        }
        // The account is listed from now on, not only from the next start.
        Locking::ScopedLock lock(m_userCacheMutex);
        m_userCache.insert(user.id);
    });
}

void UserManager::runDbGarbageCollection()
{
    Futures::via(m_connection, [this] {
        const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-86400);
        QSqlQuery& tokens = statement(*m_connection, "DELETE FROM email_confirm_tokens WHERE created < ?", {limit});
        ACCOUNT_EXEC_OR_THROW(tokens, "UserManager::runDbGarbageCollection");
        QSqlQuery& users = statement(*m_connection, "DELETE FROM users WHERE need_email_confirmation AND id NOT in "
                                                    "(SELECT user_id FROM email_confirm_tokens)");
        ACCOUNT_EXEC_OR_THROW(users, "UserManager::runDbGarbageCollection");
    });
}

User UserManager::systemUser()
{
    User user;
    user.id = 1;
    user.fullName = QStringLiteral("System");
    user.admin = true;
    return user;
}

User UserManager::internalServerUser()
{
    User user;
    user.id = 2;
    user.fullName = QStringLiteral("Guest");
    user.admin = true;
    return user;
}

User UserManager::defaultGuestUserWithoutGroups()
{
    User user;
    user.id = 100;
    user.fullName = QStringLiteral("Guest");
    return user;
}

Group UserManager::defaultAllUsersGroup()
{
    return Group{1, QStringLiteral("All Users"), QStringLiteral("All users on this server.")};
}

void UserManager::fillFields(SqlColumnValues& values, const UserFields& fields)
{
    if (fields.fullName)
        values.emplace_back("full_name", *fields.fullName);
    if (fields.email)
        values.emplace_back("email", fields.email->toLower());
    if (fields.password)
        values.emplace_back("password_hash", fields.password->combined());
    if (fields.admin)
        values.emplace_back("admin", *fields.admin);
    if (fields.blocked)
        values.emplace_back("blocked", *fields.blocked);
    if (fields.needEmailConfirmation)
        values.emplace_back("need_email_confirmation", *fields.needEmailConfirmation);
    if (fields.approved)
        values.emplace_back("approved", *fields.approved);
}

void UserManager::fillFields(SqlColumnValues& values, const GroupFields& fields)
{
    if (fields.name)
        values.emplace_back("name", *fields.name);
    if (fields.description)
        values.emplace_back("description", *fields.description);
}

Group UserManager::joinAllUsersSync(int userId)
{
    FERROW_ASSERT_THREAD(*m_connection);
    const Group group = findGroupSync(1);
    QSqlQuery& insert = statement(*m_connection, "INSERT INTO group_users (user_id, group_id) VALUES (?, ?)",
                                  {userId, group.id});
    ACCOUNT_EXEC_OR_THROW(insert, "UserManager::joinAllUsers");
    {
        Locking::ScopedLock lock(m_groupCacheMutex);
        m_groupCache[group.id].insert(userId);
    }
    Locking::ScopedLock lock(m_userCacheMutex);
    m_userCache.insert(userId);
    return group;
}

} // namespace Korrin
