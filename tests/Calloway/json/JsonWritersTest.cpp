#include "Calloway/rest/JsonSerializeHelpers.h"

#include "support/QtPrintTo.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using Korrin::Permission;
using Level = Korrin::AccessControlList::PermissionWithDepth;

QByteArray text(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Korrin::User sampleUser()
{
    Korrin::User user;
    user.id = 1042;
    user.fullName = QStringLiteral("Ada Lovelace");
    user.email = QStringLiteral("ada@example.org");
    user.password.set(QByteArray("bcrypt"), QByteArray("$2a$10$abcdefghijklmnopqrstuu"), QByteArray("secret-hash"));
    user.admin = true;
    user.approved = false;
    user.created = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5, 42), Qt::UTC);
    user.groups = {Korrin::Group{1, QStringLiteral("Everyone"), QString()}};
    user.passwordHistory = QStringList{QStringLiteral("old-hash")};
    return user;
}

TEST(JsonWritersTest, UserWithoutLoginHasEmptyLastLoginAndNoSecrets)
{
    const QByteArray json = text(Calloway::serializeUser(sampleUser()));
    EXPECT_EQ(json, R"({"admin":true,"approved":false,"blocked":false,"created_at":"2026-03-01T09:30:05.042Z",)"
                    R"("email":"ada@example.org","id":1042,"last_login":"","name":"Ada Lovelace","state":"normal"})");
    for (const char* secret : {"$2a$", "secret-hash", "old-hash", "Everyone", "password", "groups"})
        EXPECT_FALSE(json.contains(secret)) << secret;
}

TEST(JsonWritersTest, LoginReplyHoldsTheTokenAndTheUser)
{
    Korrin::UserAndPlainToken login;
    login.user = sampleUser();
    login.user.lastLogin = QDateTime(QDate(2026, 12, 17), QTime(10, 0), Qt::UTC);
    login.plainToken = QStringLiteral("plain-token");
    const QJsonObject reply = Calloway::serializeUserAndToken(login);
    EXPECT_EQ(reply.keys(), (QStringList{QStringLiteral("token"), QStringLiteral("user")}));
    EXPECT_EQ(reply.value(QStringLiteral("token")).toString(), QStringLiteral("plain-token"));
    EXPECT_EQ(reply.value(QStringLiteral("user")).toObject().value(QStringLiteral("last_login")).toString(),
              QStringLiteral("2026-12-17T10:00:00.000Z"));
    EXPECT_EQ(reply, Calloway::serializeUserAndToken(QStringLiteral("plain-token"), login.user));
}

TEST(JsonWritersTest, LevelNames)
{
    const std::pair<Permission, const char*> names[] = {
        {Permission::None, "none"},         {Permission::View, "view"},
        {Permission::Edit, "edit"},         {Permission::Owner, "owner"},
        {Permission::Nobody, "unknown"},    {Permission(9), "unknown"},
    };
    for (const auto& [level, name] : names)
        EXPECT_EQ(Calloway::permissionToString(level), QLatin1String(name)) << int(level);
}

TEST(JsonWritersTest, PermissionIsInheritedWhenGrantedAboveTheDepth)
{
    EXPECT_EQ(text(Calloway::serializePermission(5, Level(Permission::Edit, 2), 3)),
              R"({"id":5,"inherited":true,"permission":"edit"})");
    EXPECT_EQ(text(Calloway::serializePermission(5, Level(Permission::Edit, 2), 2)),
              R"({"id":5,"inherited":false,"permission":"edit"})");
    EXPECT_EQ(text(Calloway::serializePermission(5, Level(Permission::View, -1), 0)),
              R"({"id":5,"inherited":true,"permission":"view"})");
}

TEST(JsonWritersTest, PermissionsInAscendingOrderOfId)
{
    Korrin::ResourcePermissions permissions;
    permissions.userPermissions.insert(20, Level(Permission::Owner, 0));
    permissions.userPermissions.insert(3, Level(Permission::View, -1));
    permissions.groupPermissions.insert(1, Level(Permission::Edit, -2));
    permissions.editorsCanShare = false;
    const QByteArray expected =
        R"({"editors_can_share":false,"groups":[{"id":1,"inherited":true,"permission":"edit"}],)"
        R"("users":[{"id":3,"inherited":true,"permission":"view"},{"id":20,"inherited":false,"permission":"owner"}]})";
    EXPECT_EQ(text(Calloway::serializePermissions(permissions, 0)), expected);

    const QJsonObject canvas = Calloway::serializeCanvasPermissions(permissions, Permission::Nobody, 0);
    EXPECT_EQ(canvas.value(QStringLiteral("link_permission")).toString(), QStringLiteral("unknown"));
    QJsonObject rest = canvas;
    rest.remove(QStringLiteral("link_permission"));
    EXPECT_EQ(text(rest), expected);
    EXPECT_EQ(Calloway::serializeCanvasPermissions({}, Permission::View, 0).value(QStringLiteral("link_permission")),
              QStringLiteral("view"));
}

} // namespace
