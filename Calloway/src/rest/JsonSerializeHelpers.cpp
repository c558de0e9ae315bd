#include "Calloway/rest/JsonSerializeHelpers.h"

#include <QDateTime>
#include <QJsonArray>

namespace Calloway {

namespace {

QString timeText(const QDateTime& time)
{
    return time.isValid() ? time.toString(Qt::ISODateWithMs) : QString(QLatin1String(""));
}

QJsonArray serializeEntries(const QMap<int32_t, Korrin::AccessControlList::PermissionWithDepth>& entries, int depth)
{
    QJsonArray array;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        array.append(serializePermission(it.key(), it.value(), depth));
    return array;
}

} // namespace

QJsonObject serializeUser(const Korrin::User& user)
{
    return QJsonObject{
        {QStringLiteral("id"), user.id},
        {QStringLiteral("name"), user.fullName},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("admin"), user.admin},
        {QStringLiteral("blocked"), user.blocked},
        {QStringLiteral("state"), QStringLiteral("normal")},
        {QStringLiteral("approved"), user.approved},
        {QStringLiteral("last_login"), timeText(user.lastLogin)},
        {QStringLiteral("created_at"), timeText(user.created)},
    };
}

QJsonObject serializeUserAndToken(const Korrin::UserAndPlainToken& login)
{
    return serializeUserAndToken(login.plainToken, login.user);
}

QJsonObject serializeUserAndToken(const QString& token, const Korrin::User& user)
{
    return QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("user"), serializeUser(user)}};
}

QString permissionToString(Korrin::Permission permission)
{
    switch (permission) {
    case Korrin::Permission::None: return QStringLiteral("none");
    case Korrin::Permission::View: return QStringLiteral("view");
    case Korrin::Permission::Edit: return QStringLiteral("edit");
    case Korrin::Permission::Owner: return QStringLiteral("owner");
    default: return QStringLiteral("unknown");
    }
}

QJsonObject serializePermission(int id, const Korrin::AccessControlList::PermissionWithDepth& entry, int depth)
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("permission"), permissionToString(entry.permission)},
        {QStringLiteral("inherited"), entry.depth < depth},
    };
}

QJsonObject serializePermissions(const Korrin::ResourcePermissions& permissions, int depth)
{
    return QJsonObject{
        {QStringLiteral("users"), serializeEntries(permissions.userPermissions, depth)},
        {QStringLiteral("groups"), serializeEntries(permissions.groupPermissions, depth)},
        {QStringLiteral("editors_can_share"), permissions.editorsCanShare},
    };
}

QJsonObject serializeCanvasPermissions(const Korrin::ResourcePermissions& permissions, Korrin::Permission link,
                                       int depth)
{
    QJsonObject object = serializePermissions(permissions, depth);
    object.insert(QStringLiteral("link_permission"), permissionToString(link));
    return object;
}

} // namespace Calloway
