/*
 * Declares the writing and the reading side of the audit log around one shared SQL connection.
 * Each named log method fixes the action text and the shape of the details for one kind of event
 * and hands them to log(), which queues the insert. To walk the log, call select() with the same
 * Query and pass each Response's next as the following Pagination until it has no cursor.
 */
#pragma once

#include "accounts/ActingUser.h"
#include "accounts/AuditEntryTarget.h"
#include "accounts/AuditLogEvent.h"
#include "accounts/GroupFields.h"
#include "accounts/LoginMethod.h"
#include "accounts/Permission.h"
#include "accounts/UserFields.h"
#include "accounts/UserToken.h"
#include "futures/Future.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Korrin {

// Forward declarations are enough, since the class uses these two only through references and
// shared pointers.
class PermissionNode;
class SqlConnection;

// The audit log: one row of `audit_logs` per account, token, permission and resource action, written
// on the SQL connection's thread without the caller waiting, and read back page by page, newest first.
// Callable from any thread; every call copies what it needs.
class AuditLog {
public:
    // Filters for select(): an empty field sets no condition, set fields must all match, and both
    // time bounds are inclusive.
    struct Query {
        std::optional<QDateTime> createdAfter;
        std::optional<QDateTime> createdBefore;
        std::optional<AuditEntryTarget::Type> targetType;
        std::optional<QString> targetId;
        std::optional<int32_t> authorId;
    };
    // With both fields empty, select() starts at the newest entry.
    struct Pagination {
        std::optional<uint32_t> perPage; // 1000 when empty
        std::optional<uint32_t> cursor;  // entries with an id at or below it
    };
    // One page of entries. When more exist, next holds the page size and the id of the first entry
    // not returned; otherwise both of its fields are empty.
    struct Response {
        std::vector<AuditLogEvent> events;
        Pagination next;
    };

    // A null connection is accepted: log() then traces an error and drops the entry, and select()
    // returns a failed future.
    explicit AuditLog(std::shared_ptr<SqlConnection> connection);
    ~AuditLog();

    // Returns before the row is written and does not report a failure to the caller. An author id
    // of 0 is stored as NULL.
    void log(const ActingUser& author, const AuditEntryTarget& target, const QString& action,
             const QJsonDocument& details) const;
    // Fails with std::runtime_error when the statement fails or there is no connection.
    Futures::Future<Response> select(const Query& query, const Pagination& pagination) const;

    void logLogin(const QByteArray& ipAddress, const User& user, LoginMethod method) const;
    // Unlike logLogin(), records neither an author nor a target id; an empty email is left out of
    // the details.
    void logLoginFailure(const QByteArray& ipAddress, LoginMethod method, const QString& email) const;
    void logLogout(const ActingUser& actor, int userId) const;
    void logCreateApiToken(const ActingUser& actor, const User& owner, const UserToken& token) const;
    // The token is named in the details only by the tail of its hash.
    void logDeleteApiToken(const ActingUser& actor, int userId, const TokenHash& token) const;
    void logUpdateApiToken(const ActingUser& actor, int userId, const UserToken& token) const;
    void logCreateUser(const ActingUser& actor, const User& user) const;
    void logRegisterUser(const ActingUser& actor, const User& user) const;
    // Lists the fields set in changes with their new values, except the password, which appears as
    // null.
    void logUpdateUser(const ActingUser& actor, const User& user, const UserFields& changes) const;
    void logDeleteUser(const ActingUser& actor, int userId) const;
    void logAddGroupMember(const ActingUser& actor, int groupId, int userId) const;
    void logRemoveGroupMember(const ActingUser& actor, int groupId, int userId) const;
    void logCreateEmailConfirmationToken(const ActingUser& actor, int userId, const QString& email) const;
    // The actor is also the target here, as in the two password reset methods that take just an
    // actor.
    void logConfirmEmail(const ActingUser& actor) const;
    void logCreatePasswordResetToken(const ActingUser& actor) const;
    void logResetPassword(const ActingUser& actor) const;
    void logResetPasswordFailure(const QByteArray& ipAddress) const;
    void logForcedPasswordReset(const ActingUser& actor, int userId) const;
    // The error text is stored as given, so it should hold nothing unfit for the log.
    void logForcedPasswordResetFailure(const ActingUser& actor, int userId, const QString& error) const;
    void logCreateGroup(const ActingUser& actor, const Group& group) const;
    void logUpdateGroup(const ActingUser& actor, int groupId, const GroupFields& changes) const;
    void logDeleteGroup(const ActingUser& actor, int groupId) const;
    // The resource is the target, while the user or group whose access changes is named in the
    // details.
    void logSetPermission(const ActingUser& actor, CanvasOrFolder kind, const QString& resourceId,
                          UserOrGroup subject, int subjectId, Permission permission) const;
    void logClearPermission(const ActingUser& actor, CanvasOrFolder kind, const QString& resourceId,
                            UserOrGroup subject, int subjectId) const;
    void logSetEditorsCanChange(const ActingUser& actor, CanvasOrFolder kind, const QString& resourceId,
                                bool flag) const;
    void logSetCanvasLinkPermission(const ActingUser& actor, const QString& canvasId, Permission permission) const;
    void logCreateCanvas(const ActingUser& actor, const QString& canvasId, const QString& canvasName,
                         const PermissionNode& parentFolder) const;
    void logCreateFolder(const ActingUser& actor, const PermissionNode& folder, const PermissionNode& parentFolder) const;
    // Either folder may be null. Nothing is logged when the resource yields no target; a
    // destination inside a trash folder changes the action text.
    void logMoveResource(const ActingUser& actor, const PermissionNode& resource,
                         const std::shared_ptr<PermissionNode>& fromFolder,
                         const std::shared_ptr<PermissionNode>& toFolder) const;
    void logRenameResource(const ActingUser& actor, CanvasOrFolder kind, const QString& resourceId,
                           const QString& oldName, const QString& newName) const;
    void logChangeCanvasDemoState(const ActingUser& actor, const QString& canvasId, bool demo) const;
    void logDeleteResource(const ActingUser& actor, CanvasOrFolder kind, const QString& resourceId) const;

private:
    // May be null. Queued tasks hold their own references, so the connection outlives this object
    // while any of them is pending.
    std::shared_ptr<SqlConnection> m_connection;
};

// A strict weak order over the filters, so that queries can key ordered maps; pagination plays no part.
bool operator<(const AuditLog::Query& a, const AuditLog::Query& b);

} // namespace Korrin
