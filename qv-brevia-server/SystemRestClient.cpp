#include "qv-brevia-server/SystemRestClient.h"

#include "accounts/AuthHandler.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlHelpers.h"
#include "sql/SqliteConnection.h"

#include "ferrow/Sleep.h"
#include "ferrow/Trace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

namespace Brevia {

namespace {

constexpr int kSystemUserId = 1;
constexpr int kTokenLifetimeS = 60;

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Runs the task on the connection's worker thread and waits for it; its exception reaches the caller.
void runOnConnection(Korrin::SqlConnection& connection, std::function<void()> task)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    connection.add([done, task = std::move(task)] {
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

QUrl withoutPath(const QUrl& url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

int effectivePort(const QUrl& url)
{
    if (url.port() != -1)
        return url.port();
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

// The loopback connection reaches the server by 127.0.0.1 while its certificate names the external host,
// so the host-name check fails. That one error is accepted, and only when the peer presents the server's
// own configured certificate; a certificate that merely chains to a trusted authority does not pass with
// a name that does not match.
bool acceptableLoopbackErrors(const QList<QSslError>& errors, const QSslCertificate& serverCertificate)
{
    if (errors.isEmpty() || serverCertificate.isNull())
        return false;
    for (const QSslError& error : errors) {
        if (error.error() != QSslError::HostNameMismatch)
            return false;
        if (error.certificate() != serverCertificate)
            return false;
    }
    return true;
}

} // namespace

SystemRestClient::SystemRestClient(const QString& configPath)
{
    Ferrow::Trace::debug("SystemRestClient # Loading configuration file %s", utf8(configPath).constData());
    std::optional<Korrin::Settings> loaded = Korrin::Settings::load(configPath);
    if (!loaded)
        fail(QStringLiteral("Failed to parse ") + configPath);
    m_settings = std::move(*loaded);
    setUpTransport();

    // The server check comes before any database work, so a server that is not running is reported
    // without touching the accounts; the token is still empty here.
    send("GET", QStringLiteral("/api/v1/server-info"), QJsonObject(), 10);

    openDatabase();
    writeToken();
}

SystemRestClient::~SystemRestClient()
{
    if (m_db) {
        if (!m_token.tokenHash.isEmpty())
            removeToken();
        m_db.reset();
    }
}

void SystemRestClient::setUpTransport()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    m_network->setProxy(QNetworkProxy::NoProxy);
    if (m_settings.isSslAccessEnabled()) {
        if (m_settings.sslCertificateFile().isEmpty()) {
            Ferrow::Trace::debug("SystemRestClient # Setting up self-signed certificates");
            m_settings.initSelfSignedCertFilenames();
        }
        m_serverCertificate = m_settings.sslConfiguration().localCertificate();
    }
    if (m_settings.externalURL().scheme() != QLatin1String("https"))
        return;
    m_tls = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> trusted;
    if (!m_serverCertificate.isNull())
        trusted << m_serverCertificate;
    trusted << QSslConfiguration::systemCaCertificates();
    m_tls.setCaCertificates(trusted);
}

void SystemRestClient::openDatabase()
{
    std::shared_ptr<Korrin::SqlConnection> db;
    if (m_settings.isSqlEnabled()) {
        Ferrow::Trace::debug("SystemRestClient # Initializing PSQL connection");
        db = std::make_shared<Korrin::PsqlConnection>();
    } else if (m_settings.isJsonStorageEnabled()) {
        Ferrow::Trace::debug("SystemRestClient # Initializing SQLite connection");
        db = std::make_shared<Korrin::SqliteConnection>(m_settings.jsonStorageRootDir() + QStringLiteral("/users.db"));
    } else {
        fail(QStringLiteral("Both SQL and JSON storages are disabled"));
    }
    if (!db->init(m_settings, {}))
        fail(QStringLiteral("Failed to connect to the DB"));
    m_db = std::move(db);
}

void SystemRestClient::writeToken()
{
    m_tokenText = Korrin::AuthHandler::createRandomToken(QByteArray());
    // The stored form must be the one the running server computes from the presented token, so it uses
    // the server's configured token salt.
    Korrin::TokenHash::setSalt(Korrin::TokenHash::configuredSalt(m_settings));
    Korrin::TokenHash hash;
    hash.setPassword(m_tokenText);
    Ferrow::Trace::debug("SystemRestClient # Setting up a temporary access token...");
    const QString stored = Korrin::unsharedCopy(hash.text());
    Korrin::SqlConnection& db = *m_db;
    runOnConnection(db, [&db, stored] {
        const QDateTime created = QDateTime::currentDateTimeUtc();
        QSqlQuery insert(db.database());
        // A database without the token table (not the running server's) fails here; its own error
        // is logged, not the bind error that executing the unprepared statement would give.
        if (!insert.prepare(QStringLiteral("INSERT INTO access_tokens (token_hash, description, user_id, created, "
                                           "valid_until) VALUES (?, 'Temporary token', ?, ?, ?)"))) {
            Korrin::printSqlErrors(insert, __FILE__, __LINE__, "SystemRestClient::writeToken");
            throw std::runtime_error("SQL query failed");
        }
        insert.addBindValue(stored);
        insert.addBindValue(kSystemUserId);
        insert.addBindValue(created);
        insert.addBindValue(created.addSecs(kTokenLifetimeS));
        if (!Korrin::execSql(insert, __FILE__, __LINE__, "SystemRestClient::writeToken"))
            throw std::runtime_error("SQL query failed");
    });
    m_token.tokenHash = hash;
    Ferrow::Trace::debug("SystemRestClient # Access token is ready");
}

void SystemRestClient::removeToken()
{
    const QString stored = Korrin::unsharedCopy(m_token.tokenHash.text());
    Korrin::SqlConnection& db = *m_db;
    try {
        runOnConnection(db, [&db, stored] {
            QSqlQuery remove(db.database());
            remove.prepare(QStringLiteral("DELETE FROM access_tokens WHERE token_hash = ?"));
            remove.addBindValue(stored);
            Korrin::execSql(remove, __FILE__, __LINE__, "SystemRestClient::removeToken");
        });
    } catch (const std::exception& e) {
        Ferrow::Trace::error("SystemRestClient # Removing the temporary access token failed: %s", e.what());
    }
    m_token = Korrin::UserToken();
}

QByteArray SystemRestClient::sendRaw(const QByteArray& method, const QString& path, const QJsonObject& body,
                                     double timeLimitS)
{
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Indented);

    QUrl url = m_settings.externalURL().resolved(QUrl(path, QUrl::StrictMode));
    url.setHost(QStringLiteral("127.0.0.1"));
    const QString base = withoutPath(url).toString();

    QJsonObject logged = body;
    logged.remove(QStringLiteral("password"));
    Ferrow::Trace::debug("SystemRestClient # %s %s: %s", method.constData(), utf8(url.toString()).constData(),
                         QJsonDocument(logged).toJson(QJsonDocument::Indented).constData());

    QNetworkRequest request(url);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(m_tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Private-Token", m_tokenText.toUtf8());

    const auto started = std::chrono::steady_clock::now();
    QNetworkReply* reply = m_network->sendCustomRequest(request, method, data);
    QObject::connect(
        reply, &QNetworkReply::sslErrors, reply,
        [reply, serverCertificate = m_serverCertificate](const QList<QSslError>& errors) {
            if (!acceptableLoopbackErrors(errors, serverCertificate))
                return;
            for (const QSslError& error : errors)
                Ferrow::Trace::debug("SystemRestClient # Ignoring TLS error on loopback ctl connection: %s",
                                     utf8(error.errorString()).constData());
            reply->ignoreSslErrors(errors);
        },
        Qt::DirectConnection);

    while (!reply->isFinished()) {
        const std::chrono::duration<double> passed = std::chrono::steady_clock::now() - started;
        if (timeLimitS > 0 && passed.count() > timeLimitS) {
            reply->abort();
            delete reply;
            fail(QStringLiteral("Failed to connect to the Brevia Haven server at ") + base
                 + QStringLiteral("\nConnection timed out.") + externalUrlWarning());
        }
        QCoreApplication::processEvents();
        Ferrow::Sleep::sleepMs(2);
    }

    const QByteArray answer = reply->readAll();
    Ferrow::Trace::debug("SystemRestClient # Reply data size: %d", int(answer.size()));
    Ferrow::Trace::debug("SystemRestClient # Reply data: %s", answer.constData());
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    delete reply;
    if (error == QNetworkReply::NoError)
        return answer;
    if (error == QNetworkReply::ConnectionRefusedError)
        fail(QStringLiteral("Failed to connect to the Brevia Haven server at ") + base
             + QStringLiteral("\nMaybe the server is not running?") + externalUrlWarning());
    Ferrow::Trace::error("SystemRestClient # %s %s", utf8(errorText).constData(), answer.constData());
    fail(QStringLiteral("REST API request failed.") + externalUrlWarning());
}

QJsonValue SystemRestClient::send(const QByteArray& method, const QString& path, const QJsonObject& body,
                                  double timeLimitS)
{
    const QByteArray answer = sendRaw(method, path, body, timeLimitS);
    if (answer.isEmpty())
        return QJsonValue(QJsonValue::Null);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        Ferrow::Trace::error("SystemRestClient # JSON parsing failed: %s", utf8(parseError.errorString()).constData());
        Ferrow::Trace::error("SystemRestClient # Data: %s", answer.constData());
        fail(QStringLiteral("REST API request failed.") + externalUrlWarning());
    }
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    Ferrow::Trace::error("SystemRestClient # Expected REST API response to be JSON object or array");
    Ferrow::Trace::error("SystemRestClient # Data: %s", answer.constData());
    fail(QStringLiteral("REST API request failed.") + externalUrlWarning());
}

QString SystemRestClient::externalUrlWarning() const
{
    const QUrl external = m_settings.externalURL();
    const QUrl defaultUrl = m_settings.defaultExternalURL();
    if (external == defaultUrl)
        return {};
    const QString raw = m_settings.value(QStringLiteral("system/external-url")).toString();
    QString text = QStringLiteral("\n\nCheck the 'system/external-url' setting in the Brevia Haven server "
                                  "configuration file:\n")
        + m_settings.filePath() + QStringLiteral("\n\n");
    text += QStringLiteral("The value in the file: '") + raw + QStringLiteral("'\n");
    if (raw != external.toString())
        text += QStringLiteral("Which is interpreted as: '") + external.toString() + QStringLiteral("'\n");
    text += QStringLiteral("If left empty, this value would be used: '") + defaultUrl.toString() + QStringLiteral("'");
    if (external.scheme() != defaultUrl.scheme())
        text += QStringLiteral("\n\nMaybe the external-url protocol is wrong, current: %1, suggested: %2")
                    .arg(external.scheme(), defaultUrl.scheme());
    if (effectivePort(external) != defaultUrl.port())
        text += QStringLiteral("\n\nMaybe the external-url port is wrong, current: %1, suggested: %2")
                    .arg(effectivePort(external))
                    .arg(defaultUrl.port());
    return text;
}

} // namespace Brevia
