#pragma once

#include "accounts/AccessControlList.h"
#include "accounts/AuthRecords.h"
#include "accounts/Permission.h"
#include "accounts/ResourcePermissions.h"
#include "accounts/User.h"

#include <QJsonObject>
#include <QString>

// The JSON of users, of a login's token and user, and of the permissions of a canvas or folder, as
// every REST reply writes them.
namespace Calloway {

// {"id", "name", "email", "admin", "blocked", "state": "normal", "approved", "last_login",
// "created_at"}; times in ISO 8601 with milliseconds, "" when unset. The password hash, the groups
// and the password history are never written.
QJsonObject serializeUser(const Korrin::User& user);
// {"token": the plain token, "user": serializeUser}.
QJsonObject serializeUserAndToken(const Korrin::UserAndPlainToken& login);
QJsonObject serializeUserAndToken(const QString& token, const Korrin::User& user);

// "none", "view", "edit", "owner"; "unknown" for any other level, Nobody included.
QString permissionToString(Korrin::Permission permission);
// {"id", "permission", "inherited"}: inherited when the entry was granted above the given depth.
QJsonObject serializePermission(int id, const Korrin::AccessControlList::PermissionWithDepth& entry, int depth);
// {"users": [...], "groups": [...], "editors_can_share"}, each array in ascending order of id.
QJsonObject serializePermissions(const Korrin::ResourcePermissions& permissions, int depth);
// serializePermissions with "link_permission".
QJsonObject serializeCanvasPermissions(const Korrin::ResourcePermissions& permissions, Korrin::Permission link,
                                       int depth);

} // namespace Calloway
