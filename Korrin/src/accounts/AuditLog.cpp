/*
 * Turns account, permission and resource actions into rows of audit_logs and reads them back in
 * pages. The named log methods build a target, a fixed action text and a small JSON object, then
 * go through log(), which copies plain values into a task for the SQL connection. select() builds
 * its SQL from the filters that are set, binds their values in the same order inside the task, and
 * uses one surplus row to find the next page's cursor. log() returns nothing, so its caller does
 * not learn of a failed insert, while select() reports failure through its future.
 */
#include "accounts/AuditLog.h"

#include "accounts/AccountSql_p.h"
#include "accounts/PermissionNode.h"
#include "ferrow/Trace.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QTime>

#include <algorithm>

namespace Korrin {

using namespace AccountSql;

namespace {

using Type = AuditEntryTarget::Type;

// Without an id the row's target_id is stored as NULL, as for a failed login, where no account is
// known.
AuditEntryTarget target(Type type, std::optional<QString> id = std::nullopt)
{
    return AuditEntryTarget{type, std::move(id)};
}

// Target ids are text for every kind, so user 42 is stored as "42", and a targetId filter must use
// that same form.
AuditEntryTarget userTarget(int id)
{
    return target(Type::User, QString::number(id));
}

// A stored creation time, UTC, from its text in either store ("2026-01-31 12:00:00.123456" or
// "2026-01-31T12:00:00.123Z"). Read as text and built as UTC, so that no row passes through the local
// time zone, whose conversion reads the zone file for every row.
QDateTime utcFromStoredText(const QString& text)
{
    // The date takes characters 0 to 9 and the time 11 to 18; index 10 is skipped, so a space and
    // a "T" both work as the separator.
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    const QTime time = QTime::fromString(text.mid(11, 8), Qt::ISODate);
    // Text that does not parse gives a null QDateTime rather than an exception.
    if (!date.isValid() || !time.isValid())
        return {};
    int msec = 0;
    // Index 19 is the first character after the seconds. For "12:00:00.123456" the slice is
    // ".123456", which gives 123 ms; with a "Z" or nothing there, msec stays 0.
    if (text.size() > 19 && text.at(19) == QLatin1Char('.')) {
        int end = 20;
        while (end < text.size() && text.at(end).isDigit())
            ++end;
        // The fraction rounded to milliseconds, as the drivers' own conversion does.
        msec = std::min(qRound(QStringView(text).mid(19, end - 19).toString().toDouble() * 1000.0), 999);
    }
    // The cap at 999 matters here: QTime::addMSecs wraps at midnight without changing the date. A
    // fraction of .9996 rounds to 1000, and at 23:59:59 adding that would give 00:00:00 of the
    // same day.
    return QDateTime(date, time.addMSecs(msec), Qt::UTC);
}

AuditEntryTarget groupTarget(int id)
{
    return target(Type::Group, QString::number(id));
}

AuditEntryTarget resourceTarget(CanvasOrFolder kind, const QString& id)
{
    return target(kind == CanvasOrFolder::Canvas ? Type::Canvas : Type::Folder, id);
}

// UTF-8 text of the bytes up to the first zero byte.
QString textOf(const QByteArray& bytes)
{
    // The length is bounded by the array's size, so bytes that hold no zero are taken whole and
    // not read past their end.
    return QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

// The text of bytes as a JSON value; null for an empty text.
QJsonValue bytesValue(const QByteArray& bytes)
{
    const QString text = textOf(bytes);
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue tokenTail(const TokenHash& hash)
{
    // Only the last 12 bytes of the hash text go into the log, enough to tell tokens apart without
    // storing the hash in full; an empty hash text becomes null.
    return bytesValue(hash.text().toUtf8().right(12));
}

QJsonDocument json(const QJsonObject& object = QJsonObject())
{
    return QJsonDocument(object);
}

ActingUser anonymous(const QByteArray& ipAddress)
{
    // The id 0 marks an author who is not known; log() stores it as a NULL user_id.
    ActingUser author;
    author.user.id = 0;
    author.ipAddress = ipAddress;
    return author;
}

QString subjectKey(UserOrGroup subject)
{
    return subject == UserOrGroup::User ? QStringLiteral("user") : QStringLiteral("group");
}

void insertFolderName(QJsonObject& details, const QString& key, const PermissionNode& folder)
{
    // A folder without the attribute adds no key at all, unlike an empty folder id, which
    // bytesValue() turns into null.
    if (const std::optional<QString> name = folder.stringAttribute("folder-name"))
        details.insert(key, *name);
}

} // namespace

AuditLog::AuditLog(std::shared_ptr<SqlConnection> connection) : m_connection(std::move(connection)) {}

AuditLog::~AuditLog() = default;

void AuditLog::log(const ActingUser& author, const AuditEntryTarget& target, const QString& action,
                   const QJsonDocument& details) const
{
    // Without a connection the entry is dropped after an error trace, and the calling operation
    // carries on.
    if (!m_connection) {
        Ferrow::Trace::error("AuditLog::log # database connection is not available");
        return;
    }
    // The author and details are reduced to plain values before the task is queued, because the
    // caller's objects may be gone by the time it runs.
    const int userId = author.user.id;
    const QString ipAddress = textOf(author.ipAddress);
    const QString detailsText = QString::fromUtf8(details.toJson(QJsonDocument::Compact));
    // The task holds its own reference to the connection, so a queued insert can still run after
    // this AuditLog is destroyed.
    Futures::via(m_connection.get(), [connection = m_connection, target, action, userId, ipAddress, detailsText] {
        // The values follow the order of the column list. id and created are not in it, so the
        // database has to supply both.
        QSqlQuery& insert = statement(*connection,
                                      "INSERT INTO audit_logs (target_type, target_id, ip_address, user_id, action, "
                                      "details) VALUES (?, ?, ?, ?, ?, ?)",
                                      {toString(target.type), target.id ? QVariant(*target.id) : null(QVariant::String),
                                       ipAddress, userId != 0 ? QVariant(userId) : null(QVariant::Int), action,
                                       detailsText});
        ACCOUNT_EXEC(insert, "AuditLog::log");
    });
}

Futures::Future<AuditLog::Response> AuditLog::select(const Query& query, const Pagination& pagination) const
{
    if (!m_connection)
        return Futures::makeFuture<Response>(std::runtime_error("AuditLog::select # database connection is not available"));
    // The creation time is fetched as text because utcFromStoredText() parses it. Rows are read by
    // position below, so a change to this column list must be matched by the value(n) calls.
    QByteArray sql = "SELECT id, CAST(created AS TEXT), target_type, target_id, ip_address, user_id, action, details "
                     "FROM audit_logs ";
    bool first = true;
    // Appends a fragment only for a filter that is set, with WHERE before the first and AND before
    // the others. With just an author and a cursor the result is "WHERE user_id = ? AND id <= ? ";
    // the blanks around each fragment keep the words apart.
    const auto condition = [&](bool set, const char* fragment) {
        if (!set)
            return;
        sql += first ? "WHERE" : "AND";
        sql += fragment;
        first = false;
    };
    // The placeholders are positional, so these conditions and the addBindValue calls in the task
    // must keep the same order; swapping two on one side only would filter by the wrong values.
    condition(query.createdAfter.has_value(), " created >= ? ");
    condition(query.createdBefore.has_value(), " created <= ? ");
    condition(query.authorId.has_value(), " user_id = ? ");
    condition(query.targetId.has_value(), " target_id = ? ");
    condition(query.targetType.has_value(), " target_type = ? ");
    condition(pagination.cursor.has_value(), " id <= ? ");
    // Descending ids together with the "id <= ?" cursor make the paging stable: rows with higher
    // ids added between two calls do not shift the next page, as they would with an offset.
    sql += " ORDER BY id DESC";
    const uint32_t pageSize = pagination.perPage.value_or(1000);
    // One row more than the page tells whether a further page exists; the largest page size asks for all.
    const uint32_t limit = pageSize == UINT32_MAX ? pageSize : pageSize + 1;
    // A perPage of 50 gives LIMIT 51. Adding one to UINT32_MAX would wrap to LIMIT 0, hence the
    // exception for it above.
    sql += " LIMIT " + QByteArray::number(limit);

    return Futures::via(m_connection.get(), [connection = m_connection, query, pagination, sql, pageSize] {
        QSqlQuery& select = statement(*connection, sql);
        // The same tests as for the SQL text, in the same order, so that each placeholder gets
        // exactly one value.
        if (query.createdAfter)
            select.addBindValue(*query.createdAfter);
        if (query.createdBefore)
            select.addBindValue(*query.createdBefore);
        if (query.authorId)
            select.addBindValue(*query.authorId);
        if (query.targetId)
            select.addBindValue(*query.targetId);
        if (query.targetType)
            select.addBindValue(toString(*query.targetType));
        if (pagination.cursor)
            select.addBindValue(*pagination.cursor);
        // A failed statement throws out of the task, and the exception reaches the caller through
        // the future.
        ACCOUNT_EXEC_OR_THROW(select, "AuditLog::select");
        Response response;
        while (select.next()) {
            AuditLogEvent event;
            event.id = select.value(0).toInt();
            event.created = utcFromStoredText(select.value(1).toString());
            // Text that parseType() does not recognise comes back as None, so the row is still
            // returned.
            event.target.type = AuditEntryTarget::parseType(select.value(2).toString());
            // A NULL id leaves the optional empty, which keeps it apart from an id that is an
            // empty string.
            if (!select.value(3).isNull())
                event.target.id = select.value(3).toString();
            event.ipAddress = select.value(4).toString().toUtf8();
            // A NULL user_id converts to 0, the same value that log() had turned into NULL.
            event.authorId = select.value(5).toInt();
            event.action = select.value(6).toString();
            event.details = select.value(7).toString();
            response.events.push_back(std::move(event));
        }
        // The query object is only borrowed by reference, so its result set is closed here instead
        // of by a destructor at the end of the task.
        select.finish();
        // With a page size of 50, a 51st row proves that more entries exist. Its id becomes the
        // cursor and the row is removed; since the cursor filter is inclusive, the next page
        // starts with that row. With 50 rows or fewer, next stays empty, which marks the last
        // page.
        if (pageSize != UINT32_MAX && response.events.size() == size_t(pageSize) + 1) {
            response.next.perPage = pageSize;
            response.next.cursor = uint32_t(response.events.back().id);
            response.events.pop_back();
        }
        return response;
    });
}

// The user who logs in is both the author and the target, so a filter on either finds the entry.
void AuditLog::logLogin(const QByteArray& ipAddress, const User& user, LoginMethod method) const
{
    ActingUser author = anonymous(ipAddress);
    author.user = user;
    log(author, userTarget(user.id), QStringLiteral("Login"), json({{QStringLiteral("method"), toString(method)}}));
}

// No account is established here, so both the author and the target id stay empty; the email, when
// there is one, is the only hint at who tried.
void AuditLog::logLoginFailure(const QByteArray& ipAddress, LoginMethod method, const QString& email) const
{
    QJsonObject details{{QStringLiteral("method"), toString(method)}};
    if (!email.isEmpty())
        details.insert(QStringLiteral("email"), email);
    log(anonymous(ipAddress), target(Type::User), QStringLiteral("Login failed"), json(details));
}

void AuditLog::logLogout(const ActingUser& actor, int userId) const
{
    log(actor, userTarget(userId), QStringLiteral("Logout"), json());
}

// The target is the token's owner, who need not be the actor.
void AuditLog::logCreateApiToken(const ActingUser& actor, const User& owner, const UserToken& token) const
{
    log(actor, userTarget(owner.id), QStringLiteral("Create access token"),
        json({{QStringLiteral("token"), tokenTail(token.tokenHash)}, {QStringLiteral("description"), token.description}}));
}

void AuditLog::logDeleteApiToken(const ActingUser& actor, int userId, const TokenHash& token) const
{
    log(actor, userTarget(userId), QStringLiteral("Delete access token"),
        json({{QStringLiteral("token"), tokenTail(token)}}));
}

void AuditLog::logUpdateApiToken(const ActingUser& actor, int userId, const UserToken& token) const
{
    log(actor, userTarget(userId), QStringLiteral("Update access token"),
        json({{QStringLiteral("token"), tokenTail(token.tokenHash)}, {QStringLiteral("description"), token.description}}));
}

void AuditLog::logCreateUser(const ActingUser& actor, const User& user) const
{
    log(actor, userTarget(user.id), QStringLiteral("Create user"),
        json({{QStringLiteral("name"), user.fullName}, {QStringLiteral("email"), user.email}}));
}

void AuditLog::logRegisterUser(const ActingUser& actor, const User& user) const
{
    log(actor, userTarget(user.id), QStringLiteral("Register user"),
        json({{QStringLiteral("name"), user.fullName}, {QStringLiteral("email"), user.email}}));
}

// Only fields set in changes appear under "changed", so a field given with its old value is listed
// as well.
void AuditLog::logUpdateUser(const ActingUser& actor, const User& user, const UserFields& changes) const
{
    QJsonObject changed;
    if (changes.fullName)
        changed.insert(QStringLiteral("name"), *changes.fullName);
    if (changes.email)
        changed.insert(QStringLiteral("email"), *changes.email);
    // The null records that the password was changed without putting its value in the log.
    if (changes.password)
        changed.insert(QStringLiteral("password"), QJsonValue(QJsonValue::Null));
    if (changes.blocked)
        changed.insert(QStringLiteral("blocked"), *changes.blocked);
    if (changes.admin)
        changed.insert(QStringLiteral("admin"), *changes.admin);
    if (changes.approved)
        changed.insert(QStringLiteral("approved"), *changes.approved);
    log(actor, userTarget(user.id), QStringLiteral("Update user"), json({{QStringLiteral("changed"), changed}}));
}

void AuditLog::logDeleteUser(const ActingUser& actor, int userId) const
{
    log(actor, userTarget(userId), QStringLiteral("Delete user"), json());
}

// The group is the target and the member appears only in the details, so a targetId filter with
// the user's id does not find this entry.
void AuditLog::logAddGroupMember(const ActingUser& actor, int groupId, int userId) const
{
    log(actor, groupTarget(groupId), QStringLiteral("Add group member"),
        json({{QStringLiteral("group"), groupId}, {QStringLiteral("member"), userId}}));
}

void AuditLog::logRemoveGroupMember(const ActingUser& actor, int groupId, int userId) const
{
    log(actor, groupTarget(groupId), QStringLiteral("Remove group member"),
        json({{QStringLiteral("group"), groupId}, {QStringLiteral("member"), userId}}));
}

void AuditLog::logCreateEmailConfirmationToken(const ActingUser& actor, int userId, const QString& email) const
{
    log(actor, userTarget(userId), QStringLiteral("Create email confirmation token"),
        json({{QStringLiteral("email"), email}}));
}

// The actor confirms their own address, so both the target and the email come from the actor.
void AuditLog::logConfirmEmail(const ActingUser& actor) const
{
    log(actor, userTarget(actor.user.id), QStringLiteral("Confirm email"),
        json({{QStringLiteral("email"), actor.user.email}}));
}

void AuditLog::logCreatePasswordResetToken(const ActingUser& actor) const
{
    log(actor, userTarget(actor.user.id), QStringLiteral("Create password reset token"), json());
}

void AuditLog::logResetPassword(const ActingUser& actor) const
{
    log(actor, userTarget(actor.user.id), QStringLiteral("Reset password"), json());
}

// Only the client's address is recorded, since no user is known when a reset fails.
void AuditLog::logResetPasswordFailure(const QByteArray& ipAddress) const
{
    log(anonymous(ipAddress), target(Type::User), QStringLiteral("Reset password failed"), json());
}

void AuditLog::logForcedPasswordReset(const ActingUser& actor, int userId) const
{
    log(actor, userTarget(userId), QStringLiteral("Forced password reset"), json());
}

void AuditLog::logForcedPasswordResetFailure(const ActingUser& actor, int userId, const QString& error) const
{
    log(actor, userTarget(userId), QStringLiteral("Forced password reset failed"),
        json({{QStringLiteral("error"), error}}));
}

void AuditLog::logCreateGroup(const ActingUser& actor, const Group& group) const
{
    log(actor, groupTarget(group.id), QStringLiteral("Create group"), json({{QStringLiteral("name"), group.name}}));
}

void AuditLog::logUpdateGroup(const ActingUser& actor, int groupId, const GroupFields& changes) const
{
    QJsonObject changed;
    if (changes.name)
        changed.insert(QStringLiteral("name"), *changes.name);
    if (changes.description)
        changed.insert(QStringLiteral("description"), *changes.description);
    log(actor, groupTarget(groupId), QStringLiteral("Update group"), json({{QStringLiteral("changed"), changed}}));
}

void AuditLog::logDeleteGroup(const ActingUser& actor, int groupId) const
{
    log(actor, groupTarget(groupId), QStringLiteral("Delete group"), json());
}

// The subject's kind becomes the key and its id the value, as text: user 42 gives "user": "42"
// beside the permission.
void AuditLog::logSetPermission(const ActingUser& actor, CanvasOrFolder kind, const QString& resourceId,
                                UserOrGroup subject, int subjectId, Permission permission) const
{
    log(actor, resourceTarget(kind, resourceId), QStringLiteral("Change permission"),
        json({{subjectKey(subject), QString::number(subjectId)},
              {QStringLiteral("permission"), permissionToStr(permission)}}));
}

void AuditLog::logClearPermission(const ActingUser& actor, CanvasOrFolder kind, const QString& resourceId,
                                  UserOrGroup subject, int subjectId) const
{
    log(actor, resourceTarget(kind, resourceId), QStringLiteral("Clear permission"),
        json({{subjectKey(subject), QString::number(subjectId)}}));
}

// Shares the action text "Change permission" with logSetPermission(); the "editors_can_share" key
// in the details tells the two apart.
void AuditLog::logSetEditorsCanChange(const ActingUser& actor, CanvasOrFolder kind, const QString& resourceId,
                                      bool flag) const
{
    log(actor, resourceTarget(kind, resourceId), QStringLiteral("Change permission"),
        json({{QStringLiteral("editors_can_share"), flag}}));
}

void AuditLog::logSetCanvasLinkPermission(const ActingUser& actor, const QString& canvasId,
                                          Permission permission) const
{
    log(actor, target(Type::Canvas, canvasId), QStringLiteral("Change link permission"),
        json({{QStringLiteral("permission"), permissionToStr(permission)}}));
}

// The canvas is passed as id and name rather than as a node, so only the parent folder's
// attributes are read here.
void AuditLog::logCreateCanvas(const ActingUser& actor, const QString& canvasId, const QString& canvasName,
                               const PermissionNode& parentFolder) const
{
    QJsonObject details{{QStringLiteral("name"), canvasName},
                        {QStringLiteral("parent-folder-id"), bytesValue(parentFolder.nodeId())}};
    insertFolderName(details, QStringLiteral("parent-folder-name"), parentFolder);
    log(actor, target(Type::Canvas, canvasId), QStringLiteral("Create resource"), json(details));
}

void AuditLog::logCreateFolder(const ActingUser& actor, const PermissionNode& folder,
                               const PermissionNode& parentFolder) const
{
    QJsonObject details{{QStringLiteral("parent-folder-id"), bytesValue(parentFolder.nodeId())}};
    insertFolderName(details, QStringLiteral("name"), folder);
    insertFolderName(details, QStringLiteral("parent-folder-name"), parentFolder);
    log(actor, target(Type::Folder, textOf(folder.nodeId())), QStringLiteral("Create resource"), json(details));
}

// Takes the target from the node itself: a canvas is identified by its "canvas-id" attribute and a
// folder by its node id. The destination decides whether the entry reads as a move or as a
// trashing.
void AuditLog::logMoveResource(const ActingUser& actor, const PermissionNode& resource,
                               const std::shared_ptr<PermissionNode>& fromFolder,
                               const std::shared_ptr<PermissionNode>& toFolder) const
{
    // Stays empty when the node is neither a canvas nor a folder, or is a canvas without an id;
    // the entry is then dropped after two error traces.
    std::optional<AuditEntryTarget> found;
    if (resource.isCanvasDocument()) {
        if (const std::optional<QString> canvasId = resource.stringAttribute("canvas-id"))
            found = target(Type::Canvas, *canvasId);
        else
            Ferrow::Trace::error("extractTargetInfo # failed to read canvas-id");
    } else if (resource.isFolder()) {
        found = target(Type::Folder, textOf(resource.nodeId()));
    } else {
        Ferrow::Trace::error("extractTargetInfo # unsupported resource type (%s)", resource.typeName().constData());
    }
    if (!found) {
        Ferrow::Trace::error("AuditLog::logMoveResource # failed to extract target info");
        return;
    }
    QJsonObject details;
    // Either folder may be null, and its keys are then left out of the details.
    if (fromFolder) {
        details.insert(QStringLiteral("from-folder-id"), bytesValue(fromFolder->nodeId()));
        insertFolderName(details, QStringLiteral("from-folder-name"), *fromFolder);
    }
    if (toFolder) {
        details.insert(QStringLiteral("to-folder-id"), bytesValue(toFolder->nodeId()));
        insertFolderName(details, QStringLiteral("to-folder-name"), *toFolder);
    }
    // A destination with a non-zero trash owner makes this a "Trash resource" entry. Moving
    // something out of the trash, or to no folder, is logged as "Move resource".
    const bool trashed = toFolder && toFolder->trashFolderOwner() != 0;
    log(actor, *found, trashed ? QStringLiteral("Trash resource") : QStringLiteral("Move resource"), json(details));
}

void AuditLog::logRenameResource(const ActingUser& actor, CanvasOrFolder kind, const QString& resourceId,
                                 const QString& oldName, const QString& newName) const
{
    log(actor, resourceTarget(kind, resourceId), QStringLiteral("Rename resource"),
        json({{QStringLiteral("old-name"), oldName}, {QStringLiteral("new-name"), newName}}));
}

// The flag is nested under "changed", the shape that user and group updates use too.
void AuditLog::logChangeCanvasDemoState(const ActingUser& actor, const QString& canvasId, bool demo) const
{
    log(actor, target(Type::Canvas, canvasId), QStringLiteral("Update resource"),
        json({{QStringLiteral("changed"), QJsonObject{{QStringLiteral("demo-state"), demo}}}}));
}

void AuditLog::logDeleteResource(const ActingUser& actor, CanvasOrFolder kind, const QString& resourceId) const
{
    log(actor, resourceTarget(kind, resourceId), QStringLiteral("Delete resource"), json());
}

namespace {

// Empty orders before set; two set values compare by value.
template <typename T>
int compareOptional(const std::optional<T>& a, const std::optional<T>& b)
{
    // The difference of the two flags gives the order: both empty 0, only b set -1, only a set 1.
    // Neither optional is dereferenced unless both hold a value.
    if (!a || !b)
        return int(bool(a)) - int(bool(b));
    // Needs only operator< of T, which dates, strings, integers and the target type all offer.
    if (*a < *b)
        return -1;
    return *b < *a ? 1 : 0;
}

} // namespace

// Compares field by field, and the first difference decides. With equal authors, an empty
// createdAfter in a and a set one in b gives -1, so a comes first. A filter added to Query must be
// added here too, or queries that differ only in it would count as the same map key.
bool operator<(const AuditLog::Query& a, const AuditLog::Query& b)
{
    if (&a == &b)
        return false;
    for (const int order : {compareOptional(a.authorId, b.authorId), compareOptional(a.createdAfter, b.createdAfter),
                            compareOptional(a.createdBefore, b.createdBefore), compareOptional(a.targetId, b.targetId),
                            compareOptional(a.targetType, b.targetType)})
        if (order != 0)
            return order < 0;
    return false;
}

} // namespace Korrin
