/*
 * Keeps the state that the connections of one manager share and drives them from the main thread.
 * Connections are held weakly: the incoming pass locks each one, hands it a common deadline and
 * drops entries whose connection has gone, and the outgoing pass lets the live ones send what they
 * queued. Download events are counted per hash under a mutex, so that listeners hear of the first
 * start and the last stop. Server ids, element factories and CA certificates are lookup tables
 * that answer an unknown key with an empty value.
 */
#include "client/ConnectionManagerInternal.h"

#include "accounts/AttributeResourcePermissions.h"
#include "assets/AssetStorage.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ClientTransactionEnds.h"
#include "client/ConnectionManager.h"
#include "core/MainThreadExecutor.h"
#include "core/MainThreadExecutorDriver.h"
#include "locking/ScopedLock.h"

#include "ferrow/BGThread.h"
#include "ferrow/BGThreadExecutor.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/TimeStamp.h"
#include "ferrow/Trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace Korrin {

// Members are initialised in the order the header declares them, not the order listed here. The
// main thread executor has to stay declared before its driver, and the import/export thread before
// its executor, because the second of each pair is built from the first.
ConnectionManagerInternal::ConnectionManagerInternal(ConnectionManager* host, std::shared_ptr<AssetStorage> assetStorage,
                                                     QMap<QByteArray, unsigned int> moduleVersions)
    : m_host(host)
    , m_mainThreadExecutor(std::make_shared<MainThreadExecutor>())
    , m_transactionEnds(std::make_shared<ClientTransactionEnds>())
    , m_executorDriver(std::make_unique<MainThreadExecutorDriver>(m_mainThreadExecutor))
    , m_assetStorage(std::move(assetStorage))
    , m_importExportThread(std::make_shared<Ferrow::BGThread>(QStringLiteral("KorrinImportExport"), 1))
    , m_importExportExecutor(std::make_shared<Ferrow::BGThreadExecutor>(m_importExportThread))
    , m_moduleVersions(std::move(moduleVersions))
{
    AttributeResourcePermissions::registerType(m_typeRegistry);
}

ConnectionManagerInternal::~ConnectionManagerInternal()
{
    // Others own the connections and may keep them longer than the manager, so those still alive
    // are closed here, before the import/export thread shuts down and while the shared members
    // still exist.
    for (const auto& weak : m_connections) {
        if (auto connection = weak.lock())
            connection->close();
    }
    m_importExportThread->shutdown();
}

std::shared_ptr<ConnectionManager> ConnectionManagerInternal::host() const
{
    if (!m_host)
        return nullptr;
    return m_host->shared_from_this();
}

void ConnectionManagerInternal::addConnection(const std::shared_ptr<ClientToServerConnection>& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_connections.push_back(connection);
}

std::vector<std::shared_ptr<ClientToServerConnection>> ConnectionManagerInternal::connections() const
{
    // Strong references keep the returned connections alive while the caller walks them. Expired
    // entries are skipped, not removed; processIncomingMessages() does that.
    std::vector<std::shared_ptr<ClientToServerConnection>> live;
    for (const auto& weak : m_connections) {
        if (auto connection = weak.lock())
            live.push_back(std::move(connection));
    }
    return live;
}

void ConnectionManagerInternal::processIncomingMessages()
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::TimeStamp deadline = Ferrow::TimeStamp::max();
    // One deadline serves the whole pass, so time spent on one connection is taken from those
    // after it. The whole seconds are multiplied as integers and only the fraction goes through
    // floating point: 2.5 becomes 2 * kUnitsPerSecond plus 0.5 * kUnitsPerSecond.
    if (m_processingTimeBudget > 0) {
        double whole = 0;
        const double fraction = std::modf(double(m_processingTimeBudget), &whole);
        deadline = Ferrow::TimeStamp::currentTime()
            + Ferrow::TimeStamp(int64_t(whole) * Ferrow::TimeStamp::kUnitsPerSecond
                                + int64_t(fraction * double(Ferrow::TimeStamp::kUnitsPerSecond)));
    }
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        const std::shared_ptr<ClientToServerConnection> connection = it->lock();
        if (!connection) {
            // erase() returns the next entry, so the iterator must not be advanced again.
            it = m_connections.erase(it);
            continue;
        }
        connection->core()->processIncomingMessages(deadline);
        ++it;
    }
}

void ConnectionManagerInternal::sendOutgoingMessages()
{
    FERROW_ASSERT_MAIN_THREAD();
    for (const auto& weak : m_connections) {
        if (auto connection = weak.lock())
            connection->core()->sendOutgoingMessages();
    }
}

void ConnectionManagerInternal::syncDownload(const QByteArray& hash, bool started)
{
    FERROW_ASSERT_MAIN_THREAD();
    // With two connections fetching one hash, the first start makes the count 1 and raises true,
    // the second makes it 2 and raises nothing, the first stop makes it 1 and raises nothing, and
    // the last makes it 0 and raises false.
    int count = 0;
    {
        Locking::ScopedLock lock(m_downloadsMutex);
        if (started) {
            count = ++m_downloads[hash];
        } else {
            const auto it = m_downloads.find(hash);
            if (it == m_downloads.end()) {
                Ferrow::Trace::error("ClientToServerConnectionInternal::init # Unknown download %s",
                                     shortHexHash(hash).constData());
                return;
            }
            count = --it.value();
            // A finished hash has to leave the map, as isAnyDownloading() tests for the key and
            // not for the count.
            if (count == 0)
                m_downloads.erase(it);
        }
    }
    // Raised after the lock is released, so that a listener can call isAnyDownloading(), which
    // takes the same mutex.
    if (started && count == 1)
        anyDownload.raise(hash, true);
    else if (!started && count == 0)
        anyDownload.raise(hash, false);
}

bool ConnectionManagerInternal::isAnyDownloading(const QByteArray& hash) const
{
    Locking::ScopedLock lock(m_downloadsMutex);
    return m_downloads.contains(hash);
}

QUrl ConnectionManagerInternal::serverKey(const QUrl& url)
{
    // Path, query, fragment and user info are left out, so two URLs with different paths on one
    // host and port 8443 share a key. A URL without a port keeps -1 and does not equal one that
    // spells out the default port.
    QUrl key;
    key.setScheme(url.scheme());
    key.setHost(url.host(QUrl::FullyDecoded));
    key.setPort(url.port());
    return key;
}

void ConnectionManagerInternal::setServerId(const QUrl& url, const QString& id)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The URL is used as given, so callers pass a serverKey() result; lastReportedServerId()
    // reduces its argument and would not find the id otherwise.
    const auto it = m_serverIds.constFind(url);
    if (it != m_serverIds.constEnd() && it.value() == id)
        return;
    m_serverIds.insert(url, id);
    if (m_host)
        m_host->serverIdChanged.raise(url, id);
}

QString ConnectionManagerInternal::lastReportedServerId(const QUrl& url) const
{
    return m_serverIds.value(serverKey(url));
}

QUrl ConnectionManagerInternal::serverUrlFromServerId(const QString& id) const
{
    // Several URLs can carry the same id; the first in key order is returned.
    for (auto it = m_serverIds.constBegin(); it != m_serverIds.constEnd(); ++it) {
        if (it.value() == id)
            return it.key();
    }
    return {};
}

void ConnectionManagerInternal::setElementFactory(const QByteArray& documentType, std::shared_ptr<ElementFactory> factory)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Documents look their factory up when they are initialised, so a replacement reaches those
    // opened later.
    m_elementFactories[documentType] = std::move(factory);
}

std::shared_ptr<ElementFactory> ConnectionManagerInternal::elementFactory(const QByteArray& documentType) const
{
    const auto it = m_elementFactories.find(documentType);
    return it == m_elementFactories.end() ? nullptr : it->second;
}

void ConnectionManagerInternal::readCaCertificatesFromDirectory(const QString& directory)
{
    FERROW_ASSERT_MAIN_THREAD();
    const QDir dir(directory);
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.cert"), QStringLiteral("*.cert.pem")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    int loaded = 0;
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (m_caCertificates.count(path) != 0)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            Ferrow::Trace::error("ConnectionManagerInternal::readCaCertificatesFromDirectory # Could not open cert file %s",
                                 qUtf8Printable(entry.fileName()));
            continue;
        }
        const QSslCertificate certificate(&file, QSsl::Pem);
        file.close();
        if (certificate.isNull()) {
            Ferrow::Trace::warning("Certificate file \"%s\" could not be parsed", qUtf8Printable(path));
            continue;
        }
        // completeBaseName() drops the last suffix only: "root.cert" gives "root", while
        // "root.cert.pem" gives "root.cert" and needs the chop of five characters to become "root"
        // too.
        QString name = entry.completeBaseName();
        if (name.endsWith(QLatin1String(".cert")))
            name.chop(5);
        m_caCertificates[name] = certificate;
        ++loaded;
    }
    if (loaded > 0)
        Ferrow::Trace::info("Loaded %d SSL certificates from \"%s\"", loaded, qUtf8Printable(directory));
}

void ConnectionManagerInternal::addCaCertificate(const QString& name, const QSslCertificate& certificate)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_caCertificates[name] = certificate;
}

QSslCertificate ConnectionManagerInternal::caCertificate(const QString& name) const
{
    const auto it = m_caCertificates.find(name);
    return it == m_caCertificates.end() ? QSslCertificate() : it->second;
}

} // namespace Korrin
