#pragma once

#include "accounts/Group.h"
#include "accounts/GroupFields.h"
#include "accounts/User.h"
#include "accounts/UserAndEmailConfirmToken.h"
#include "accounts/UserFields.h"
#include "futures/Future.h"
#include "locking/Mutex.h"
#include "ostrel/Event.h"
#include "config/PasswordComplexity.h"
#include "sql/SqlHelpers.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <atomic>
#include <optional>
#include <utility>

namespace Korrin {

class AccountHost;
class Settings;
class SqlConnection;

// The account store: users, groups, memberships and e-mail confirmation tokens in the account
// database, with caches of the listed users and of every group's members. Every statement runs on
// the SQL connection's thread in queue order; futures complete there, and the six events are raised
// there after the database change and the cache update. The caches may be read from any thread.
class UserManager {
public:
    enum FindUserSyncFlags : int { NoFlags = 0, IncludeUnconfirmed = 1 };

    // The outcome of a password rule check: passed, or the refusal's message.
    struct PasswordCheck {
        QString error;
        bool passed() const { return error.isEmpty(); }
    };

    // Loads the caches before it returns; throws std::runtime_error "SQL query failed" when a load fails.
    UserManager(AccountHost& server, SqlConnection* connection);
    ~UserManager();
    UserManager(const UserManager&) = delete;
    UserManager& operator=(const UserManager&) = delete;

    Ostrel::Event<User> userAdded;
    Ostrel::Event<User, bool> userUpdated; // the flag asks listeners to end whatever acts for the user
    Ostrel::Event<int> userDeleted;
    Ostrel::Event<Group> groupAdded;
    Ostrel::Event<Group> groupChanged;
    Ostrel::Event<int> groupDeleted;

    // Copies taken under the caches' mutexes.
    QSet<int> cachedUsers() const;
    QMap<int, QSet<int>> cachedGroups() const;

    // The internal server's mode: set at once, the account repair is queued.
    void initInternalServer();
    bool isInternalServer() const { return m_internalServer.load(); }
    // Queues the removal of expired confirmation tokens and of accounts that can no longer be confirmed.
    void runDbGarbageCollection();

    // Built-in records; no database access.
    static User systemUser();
    static User internalServerUser();
    static User defaultGuestUserWithoutGroups();
    static Group defaultAllUsersGroup();

    static void fillFields(SqlColumnValues& values, const UserFields& fields);
    static void fillFields(SqlColumnValues& values, const GroupFields& fields);

    static PasswordCheck isPasswordComplex(const PasswordComplexity& policy, const QString& password,
                                           const QString& userName);
    // History and policy, as applied when actingUserId sets the password of user.
    static PasswordCheck isPasswordComplex(const Settings& settings, const User& user, int actingUserId,
                                           const QString& password);

    // Users. The *Sync forms run on the SQL thread only and throw.
    User findUserSync(int id, int flags);
    Futures::Future<User> findUserById(int id);
    Futures::Future<User> guestUser();
    Futures::Future<User> findUserByEmail(const QString& email);
    Futures::Future<QList<User>> listUsers();
    Futures::Future<User> createUser(const UserFields& fields);
    Futures::Future<User> updateUser(int id, const UserFields& fields);
    void updateLastLoginSync(int id, const QDateTime& time);
    Futures::Future<Futures::Unit> deleteUser(int id);
    Group findGroupSync(int id);
    QList<Group> userGroupsSync(int userId);
    // The groups of every user in the list, read in one statement: a list of many users does not
    // pay a query per user. With membersOfGroup, only the memberships of that group's members are read
    // (the list is that group's members).
    void fillUserGroupsSync(QList<User>& users, std::optional<int> membersOfGroup = std::nullopt);

    // Groups and memberships.
    QList<User> groupMembersSync(int groupId);
    Futures::Future<Group> findGroupById(int id);
    Futures::Future<Group> allUsersGroup();
    Futures::Future<QList<Group>> listGroups();
    Futures::Future<QList<User>> groupMembers(int groupId);
    Futures::Future<Group> createGroup(const GroupFields& fields);
    Futures::Future<Group> updateGroup(int id, const GroupFields& fields);
    Futures::Future<Futures::Unit> deleteGroup(int id);
    Futures::Future<Futures::Unit> addUserToGroup(int userId, int groupId);
    Futures::Future<Futures::Unit> removeUserFromGroup(int userId, int groupId);

    // E-mail confirmation and forced password reset.
    Futures::Future<UserAndEmailConfirmToken> createEmailConfirmToken(int userId, const QString& email);
    Futures::Future<User> confirmEmail(const QString& token);
    Futures::Future<User> findNotConfirmedUser(const QString& email);
    Futures::Future<User> forcePasswordReset(int userId);

private:
    void loadCaches();
    // Joins a confirmed user to All Users in database and caches; returns the group.
    Group joinAllUsersSync(int userId);
    Futures::Future<User> withHomeFolder(Futures::Future<std::pair<User, bool>> stored);

    AccountHost& m_server;
    SqlConnection* m_connection;
    std::atomic<bool> m_internalServer{false};
    QMap<int, QSet<int>> m_groupCache LOCKING_GUARDED_BY(m_groupCacheMutex);
    mutable Locking::Mutex m_groupCacheMutex;
    QSet<int> m_userCache LOCKING_GUARDED_BY(m_userCacheMutex);
    mutable Locking::Mutex m_userCacheMutex;
};

} // namespace Korrin
