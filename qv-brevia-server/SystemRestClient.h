#pragma once

#include "accounts/UserToken.h"
#include "config/Settings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <memory>

class QNetworkAccessManager;

namespace Korrin {
class SqlConnection;
}

namespace Brevia {

// A client of the running server's REST API for the maintenance commands. It reaches the server at
// 127.0.0.1 on the scheme and port of the configured external URL, and authenticates as the built-in
// "System" account with a short-lived access token that it writes straight into the server's account
// database: reading the configuration and reaching that database is what entitles the operator. The
// token row is removed again when the client is destroyed. Main thread only; every failure throws a
// std::runtime_error with the message for the operator.
class SystemRestClient
{
public:
    // Loads the configuration, checks that the server answers, opens the account database and writes the
    // temporary token.
    explicit SystemRestClient(const QString& configPath);
    ~SystemRestClient();
    SystemRestClient(const SystemRestClient&) = delete;
    SystemRestClient& operator=(const SystemRestClient&) = delete;

    // One request; the answer as an object, an array, or null for an empty answer. A time limit of 0 or
    // less means none.
    QJsonValue send(const QByteArray& method, const QString& path, const QJsonObject& body, double timeLimitS);
    // The same request, returning the answer's bytes as they came.
    QByteArray sendRaw(const QByteArray& method, const QString& path, const QJsonObject& body, double timeLimitS);

    // What is appended to the message of a failed request: how the configured external URL differs from
    // the default one, or nothing when they are equal.
    QString externalUrlWarning() const;

    const Korrin::Settings& settings() const { return m_settings; }

private:
    // The network access and the trusted certificates, made once for all requests of a command run.
    void setUpTransport();
    void openDatabase();
    void writeToken();
    void removeToken();

    Korrin::Settings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QSslCertificate m_serverCertificate; // null without TLS
    QSslConfiguration m_tls;             // for https: the server's own certificate beside the system ones
    std::shared_ptr<Korrin::SqlConnection> m_db;
    Korrin::UserToken m_token;
    QString m_tokenText;
};

} // namespace Brevia
