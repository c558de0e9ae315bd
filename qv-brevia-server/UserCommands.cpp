// The user administration commands and the certificate reload: each builds one client of the running
// server's REST API, makes its requests and prints the outcome for the operator.
#include "qv-brevia-server/UserCommands.h"

#include "qv-brevia-server/SystemRestClient.h"

#include "accounts/AuthHandler.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace Brevia {

namespace {

constexpr double kRequestTimeLimitS = 20;

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

void flushOutput()
{
    std::fflush(stdout);
}

QString userPath(int id)
{
    return QStringLiteral("/api/v1/users/%1").arg(id);
}

void patchUser(SystemRestClient& client, int id, const QString& member, const QJsonValue& value)
{
    client.send("PATCH", userPath(id), QJsonObject{{member, value}}, kRequestTimeLimitS);
}

} // namespace

int userId(SystemRestClient& client, const QString& user)
{
    const QJsonArray users =
        client.send("GET", QStringLiteral("/api/v1/users"), QJsonObject(), kRequestTimeLimitS).toArray();
    for (const QJsonValue& entry : users) {
        const QJsonObject object = entry.toObject();
        if (object.value(QStringLiteral("email")).toString() == user && object.value(QStringLiteral("email")).isString())
            return object.value(QStringLiteral("id")).toInt();
    }
    bool ok = false;
    const int id = user.toInt(&ok, 10);
    if (!ok)
        throw std::runtime_error(("User " + user + " not found").toStdString());
    return id;
}

QString randomPassword(const QString& seed, const Korrin::PasswordComplexity& complexity)
{
    const int length = std::max(complexity.minLength, 10);
    const QString encoded = QString::fromLatin1(Korrin::AuthHandler::createRandomData(seed.toUtf8(), 9).toBase64());
    return encoded.left(length);
}

void reloadCerts(const QString& configPath)
{
    SystemRestClient client(configPath);
    client.send("POST", QStringLiteral("/api/v1/server-config/reload-certs"), QJsonObject(), kRequestTimeLimitS);
    std::printf("Brevia Haven server TLS certificate was reloaded successfully\n");
    flushOutput();
}

void listUsers(const QString& configPath)
{
    SystemRestClient client(configPath);
    std::printf("%5s %30s %30s %8s %8s\n", "ID", "Email", "Name", "Type", "State");
    flushOutput();
    const QJsonArray users =
        client.send("GET", QStringLiteral("/api/v1/users"), QJsonObject(), kRequestTimeLimitS).toArray();
    for (const QJsonValue& entry : users) {
        const QJsonObject user = entry.toObject();
        std::printf("%5d %30s %30s %8s %8s\n", user.value(QStringLiteral("id")).toInt(),
                    utf8(user.value(QStringLiteral("email")).toString()).constData(),
                    utf8(user.value(QStringLiteral("name")).toString()).constData(),
                    user.value(QStringLiteral("admin")).toBool() ? "admin" : "user",
                    user.value(QStringLiteral("blocked")).toBool() ? "blocked" : "active");
    }
    flushOutput();
}

void createUser(const QString& configPath, const QString& email, QString password, bool admin)
{
    SystemRestClient client(configPath);
    bool exists = false;
    try {
        userId(client, email);
        exists = true;
    } catch (const std::exception&) {
        // Not found, or the list could not be read: the server decides on the creation.
    }
    if (exists)
        throw std::runtime_error(("User with email " + email + " exists").toStdString());
    if (password.isEmpty())
        password = randomPassword(email, client.settings().passwordComplexity());
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("name"), at < 0 ? email : email.left(at)},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("admin"), admin}};
    client.send("POST", QStringLiteral("/api/v1/users"), body, kRequestTimeLimitS);
    std::printf("Created a new user:\n     Type: %s\n    Email: %s\n Password: %s\n", admin ? "admin" : "regular user",
                utf8(email).constData(), utf8(password).constData());
    flushOutput();
}

void deleteUser(const QString& configPath, const QString& user)
{
    SystemRestClient client(configPath);
    const int id = userId(client, user);
    client.send("DELETE", userPath(id), QJsonObject(), kRequestTimeLimitS);
    std::printf("User %s (#%d) has been deleted.\n", utf8(user).constData(), id);
    flushOutput();
}

void changeUserEmail(const QString& configPath, const QString& user, const QString& newEmail)
{
    SystemRestClient client(configPath);
    patchUser(client, userId(client, user), QStringLiteral("email"), newEmail);
    std::printf("User email was changed successfully.\n Old email: %s\n New email: %s\n", utf8(user).constData(),
                utf8(newEmail).constData());
    flushOutput();
}

void changeUserName(const QString& configPath, const QString& user, const QString& newName)
{
    SystemRestClient client(configPath);
    patchUser(client, userId(client, user), QStringLiteral("name"), newName);
    std::printf("User name was changed successfully.\n    Email: %s\n New name: %s\n", utf8(user).constData(),
                utf8(newName).constData());
    flushOutput();
}

void changeUserPassword(const QString& configPath, const QString& user, QString password)
{
    SystemRestClient client(configPath);
    const int id = userId(client, user);
    if (password.isEmpty())
        password = randomPassword(user, client.settings().passwordComplexity());
    patchUser(client, id, QStringLiteral("password"), password);
    std::printf("Password has been reset successfully.\n    Email: %s\n Password: %s\n", utf8(user).constData(),
                utf8(password).constData());
    flushOutput();
}

void toggleAdmin(const QString& configPath, const QString& user, bool admin)
{
    SystemRestClient client(configPath);
    patchUser(client, userId(client, user), QStringLiteral("admin"), admin);
    std::printf("User '%s' is now %s\n", utf8(user).constData(), admin ? "an admin" : "a regular user");
    flushOutput();
}

void toggleBlock(const QString& configPath, const QString& user, bool block)
{
    SystemRestClient client(configPath);
    const int id = userId(client, user);
    client.send("POST", userPath(id) + (block ? QStringLiteral("/block") : QStringLiteral("/unblock")), QJsonObject(),
                kRequestTimeLimitS);
    std::printf("User '%s' is now %s\n", utf8(user).constData(), block ? "blocked" : "unblocked");
    flushOutput();
}

} // namespace Brevia
