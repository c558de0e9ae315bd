#pragma once

#include "accounts/AuthRecords.h"
#include "accounts/Group.h"
#include "accounts/GroupFields.h"
#include "accounts/LoginMethod.h"
#include "accounts/Permission.h"
#include "accounts/ResourcePermissions.h"
#include "accounts/TokenHash.h"
#include "accounts/User.h"
#include "accounts/UserAndEmailConfirmToken.h"
#include "accounts/UserFields.h"
#include "accounts/UserToken.h"
#include "futures/Future.h"
#include "futures/Unit.h"
#include "locking/Mutex.h"
#include "ostrel/Event.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <vector>

namespace Korrin {

class AccountHost;
class AuditLog;
class PermissionManager;
class PermissionNode;
class SqlConnection;
class UserManager;
struct ActingUser;

// Decides who a caller is: turns credentials into login tokens, checks presented tokens, tells
// listeners about created, changed and deleted tokens, and removes dead tokens once a day. Every
// statement runs on the account database's thread, every bcrypt run on the password executor; the
// token events are raised on the database thread after the table changed.
class AuthHandler {
public:
    // The current time in UTC; tests move it.
    using Clock = std::function<QDateTime()>;

    struct Services {
        AccountHost* host = nullptr;
        UserManager* users = nullptr;
        SqlConnection* connection = nullptr;
        Futures::Executor* passwordExecutor = nullptr;
        // Null: no audit entries are written.
        AuditLog* auditLog = nullptr;
        // Needed by the permission administration only.
        PermissionManager* permissions = nullptr;
        Clock clock;
    };

    // Starts the first garbage collection and the daily timer on the calling thread.
    explicit AuthHandler(Services services);
    // Waits until every operation already started has finished its work.
    ~AuthHandler();
    AuthHandler(const AuthHandler&) = delete;
    AuthHandler& operator=(const AuthHandler&) = delete;

    Ostrel::Event<UserToken> tokenCreated;
    Ostrel::Event<UserToken> tokenUpdated;
    Ostrel::Event<TokenHash, TokenFlags, int> tokenDeleted;

    const int longLoginTokenLifetime = 1209600;
    const int loginTokenLifetime = 86400;

    // The SHA3-256 digest of the seed followed by n bytes drawn from the system's random device.
    static QByteArray createRandomData(QByteArray seed, int n);
    // 43 characters of Base64url without padding.
    static QString createRandomToken(QByteArray seed);

    Futures::Executor* passwordExecutor() const { return m_services.passwordExecutor; }
    const QTimer& garbageCollectionTimer() const { return m_garbageCollectionTimer; }

    Futures::Future<UserAndToken> validateToken(const QString& plainToken);
    Futures::Future<UserAndToken> validateTokenHash(const TokenHash& hash);
    // Queues the collection and returns; nobody waits for it.
    void runDbGarbageCollection();

    Futures::Future<UserAndPlainToken> loginWithPassword(const QString& email, const QString& password,
                                                         const QByteArray& ipAddress, LoginFlags flags);
    Futures::Future<UserAndPlainToken> loginWithToken(const QString& plainToken, const QByteArray& ipAddress,
                                                      LoginFlags flags);
    Futures::Future<UserAndPlainToken> loginSamlUser(const QString& email, const QByteArray& ipAddress,
                                                     LoginFlags flags);
    Futures::Future<User> connectAsGuest(const QByteArray& ipAddress);
    Futures::Future<Futures::Unit> logout(const QString& plainToken, const ActingUser& actor);

    // API tokens: never expiring, with a description. Refusals come back as failed futures.
    Futures::Future<PlainUserToken> createApiToken(const QString& description, const User& owner,
                                                   const ActingUser& actor);
    Futures::Future<UserToken> updateApiTokenDescription(const TokenHash& hash, const QString& description,
                                                         const ActingUser& actor);
    Futures::Future<Futures::Unit> deleteApiToken(const TokenHash& hash, const ActingUser& actor);
    Futures::Future<std::vector<UserToken>> listTokens(int userId, const User& actor, TokenFlags kinds);
    Futures::Future<int> deleteTokens(int userId, const ActingUser& actor, TokenFlags kinds);

    // Account administration in front of the user manager: the acting user's rights are checked
    // first, and each change that succeeds is audited.
    Futures::Future<User> findUserById(int userId, const User& actor);
    Futures::Future<Group> findGroupById(int groupId, const User& actor);
    Futures::Future<std::vector<User>> listUsers(const User& actor);
    Futures::Future<std::vector<User>> groupMembers(int groupId, const User& actor);
    Futures::Future<std::vector<Group>> listGroups(const User& actor);
    Futures::Future<UserAndEmailConfirmToken> createUser(UserFields fields, const ActingUser& actor);
    Futures::Future<User> updateUser(int userId, UserFields fields, const ActingUser& actor);
    Futures::Future<Futures::Unit> deleteUser(int userId, const ActingUser& actor);
    Futures::Future<Group> createGroup(GroupFields fields, const ActingUser& actor);
    Futures::Future<Group> updateGroup(int groupId, GroupFields fields, const ActingUser& actor);
    Futures::Future<Futures::Unit> deleteGroup(int groupId, const ActingUser& actor);
    Futures::Future<Futures::Unit> addUserToGroup(int userId, int groupId, const ActingUser& actor);
    Futures::Future<Futures::Unit> removeUserFromGroup(int userId, int groupId, const ActingUser& actor);

    // Password reset by mailed token, administrators' password operations and the confirmation of a
    // changed e-mail address. None of them sends mail.
    Futures::Future<UserAndPasswordResetToken> createPasswordResetToken(const QString& email,
                                                                       const QByteArray& ipAddress);
    // The refusal a reset token for the user meets, in the order createPasswordResetToken checks
    // it: password logins off, an address not confirmed, a built-in account; empty when a token can
    // be made. Any thread.
    Futures::exception_wrapper passwordResetError(const User& user) const;
    Futures::Future<Futures::Unit> validatePasswordResetToken(const QString& resetToken);
    Futures::Future<Futures::Unit> resetPassword(const QString& resetToken, const QString& password,
                                                 const QByteArray& ipAddress);
    Futures::Future<Futures::Unit> deletePasswordResetTokens(int userId, const ActingUser& actor);
    Futures::Future<User> forcePasswordReset(int userId, const ActingUser& actor);
    Futures::Future<UserAndEmailConfirmToken> createEmailConfirmToken(int userId, const QString& email,
                                                                     const ActingUser& actor);
    Futures::Future<User> confirmEmail(const QString& confirmToken, const QByteArray& ipAddress);

    // Permission administration of canvases (by canvas id) and folders (by node name) of the server
    // index, on the main thread, which owns the index. The lookups check one action and nothing else;
    // the other operations apply the active-user rule first and audit what they changed.
    Futures::Future<std::shared_ptr<PermissionNode>> findServerIndexNodeForCanvas(const QByteArray& canvasId,
                                                                                  DocumentAction action,
                                                                                  const ActingUser& actor);
    Futures::Future<std::shared_ptr<PermissionNode>> findFolder(const QByteArray& folderId, FolderAction action,
                                                                const ActingUser& actor);
    Futures::Future<Futures::Unit> setCanvasUserPermission(int userId, const QByteArray& canvasId, Permission level,
                                                           const ActingUser& actor);
    Futures::Future<Futures::Unit> clearCanvasUserPermission(int userId, const QByteArray& canvasId,
                                                             const ActingUser& actor);
    Futures::Future<Futures::Unit> setCanvasGroupPermission(int groupId, const QByteArray& canvasId, Permission level,
                                                            const ActingUser& actor);
    Futures::Future<Futures::Unit> clearCanvasGroupPermission(int groupId, const QByteArray& canvasId,
                                                              const ActingUser& actor);
    Futures::Future<Futures::Unit> setCanvasEditorsCanShare(const QByteArray& canvasId, bool flag,
                                                            const ActingUser& actor);
    Futures::Future<Futures::Unit> setCanvasLinkPermission(const QByteArray& canvasId, Permission level,
                                                           const ActingUser& actor);
    Futures::Future<Permission> canvasLinkPermission(const QByteArray& canvasId, const ActingUser& actor);
    Futures::Future<ResourcePermissions> canvasPermissions(const QByteArray& canvasId, const ActingUser& actor);
    Futures::Future<Futures::Unit> setFolderUserPermission(int userId, const QByteArray& folderId, Permission level,
                                                           const ActingUser& actor);
    Futures::Future<Futures::Unit> clearFolderUserPermission(int userId, const QByteArray& folderId,
                                                             const ActingUser& actor);
    Futures::Future<Futures::Unit> setFolderGroupPermission(int groupId, const QByteArray& folderId, Permission level,
                                                            const ActingUser& actor);
    Futures::Future<Futures::Unit> clearFolderGroupPermission(int groupId, const QByteArray& folderId,
                                                              const ActingUser& actor);
    Futures::Future<Futures::Unit> setFolderEditorsCanShare(const QByteArray& folderId, bool flag,
                                                            const ActingUser& actor);
    Futures::Future<ResourcePermissions> folderPermissions(const QByteArray& folderId, const ActingUser& actor);

    // Throws the error of the first rule the user breaks: blocked, unconfirmed, not approved.
    static void throwIfNotActive(const User& user);
    // The error throwIfNotActive would throw; empty for an active user.
    static Futures::exception_wrapper activeUserError(const User& user);
    // "Not allowed" for a non-administrator, else the active-user rule's error.
    static Futures::exception_wrapper adminError(const User& user);

private:
    // Counts an operation whose queued work still refers to the handler.
    class Pending {
    public:
        explicit Pending(AuthHandler* handler);
        Pending(const Pending& other);
        Pending& operator=(const Pending&) = delete;
        ~Pending();

    private:
        AuthHandler* m_handler;
    };

    // The step of a permission operation on the node found, with the acting user and the id as text.
    template <typename T>
    using ResourceStep =
        std::function<T(const ActingUser&, const QString&, const std::shared_ptr<PermissionNode>&)>;
    // The active-user rule, the lookup checking the action, then the step.
    template <typename T>
    Futures::Future<T> onResource(CanvasOrFolder kind, const QByteArray& id, int action, const ActingUser& actor,
                                  ResourceStep<T> step);
    Futures::Future<Futures::Unit> setUserPermission(CanvasOrFolder kind, int userId, const QByteArray& id,
                                                     Permission level, const ActingUser& actor);
    Futures::Future<Futures::Unit> clearUserPermission(CanvasOrFolder kind, int userId, const QByteArray& id,
                                                       const ActingUser& actor);
    Futures::Future<Futures::Unit> setGroupPermission(CanvasOrFolder kind, int groupId, const QByteArray& id,
                                                      Permission level, const ActingUser& actor);
    Futures::Future<Futures::Unit> clearGroupPermission(CanvasOrFolder kind, int groupId, const QByteArray& id,
                                                        const ActingUser& actor);
    Futures::Future<Futures::Unit> setEditorsCanShare(CanvasOrFolder kind, const QByteArray& id, bool flag,
                                                      const ActingUser& actor);
    Futures::Future<ResourcePermissions> resourcePermissions(CanvasOrFolder kind, const QByteArray& id,
                                                             const ActingUser& actor);
    // Runs f on the audit log when there is one.
    template <typename F>
    void audit(F&& f) const
    {
        if (m_services.auditLog)
            f(*m_services.auditLog);
    }

    Futures::Future<UserAndPlainToken> loginImpl(const User& user, LoginFlags flags, LoginMethod method,
                                                 const QByteArray& ipAddress);
    UserAndToken validateTokenHashSync(const TokenHash& hash);
    void collectGarbageSync();
    // "Password authentication is disabled" when the settings turn password logins off.
    Futures::exception_wrapper passwordGateError() const;
    void logLoginFailure(const QByteArray& ipAddress, LoginMethod method, const QString& email) const;
    QDateTime now() const;

    Services m_services;
    QTimer m_garbageCollectionTimer;
    Locking::Mutex m_pendingMutex;
    std::condition_variable m_pendingDone;
    int m_pending LOCKING_GUARDED_BY(m_pendingMutex) = 0;
};

} // namespace Korrin
