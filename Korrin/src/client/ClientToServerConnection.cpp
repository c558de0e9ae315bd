#include "client/ClientToServerConnection.h"

#include "client/ClientAssetTransfers.h"
#include "client/ClientDocumentHandler.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManager.h"
#include "client/ConnectionManagerInternal.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/TransportManager.h"

namespace Korrin {

Futures::Future<Futures::Unit> ClientToServerConnection::downloadAsset(const QByteArray& hash, uint64_t offset,
                                                                       float priority)
{
    FERROW_ASSERT_MAIN_THREAD();
    return m_core->downloadAsset(hash, offset, priority);
}

bool ClientToServerConnection::isDownloading(const QByteArray& hash) const
{
    return m_core->assetTransfers().isDownloading(hash);
}

QSet<QByteArray> ClientToServerConnection::downloads() const
{
    return m_core->assetTransfers().downloads();
}

bool ClientToServerConnection::isUploading() const
{
    return m_core->assetTransfers().isUploading();
}

bool ClientToServerConnection::isUploading(const QByteArray& hash) const
{
    return m_core->assetTransfers().isUploading(hash);
}

ClientToServerConnection::ClientToServerConnection(const std::shared_ptr<ConnectionManager>& manager)
    : m_core(std::make_shared<ClientToServerConnectionInternal>(this, manager->internal()))
{
    m_core->init();
    eventAddOut("state-changed");
    eventAddOut("connected");
    eventAddOut("disconnected");
}

ClientToServerConnection::~ClientToServerConnection()
{
    close();
    m_core->resetHost();
    m_core.reset();
}

bool ClientToServerConnection::open(const QUrl& url)
{
    FERROW_ASSERT_MAIN_THREAD();
    return m_core->connect(url);
}

bool ClientToServerConnection::open(std::shared_ptr<Tolvik::TransportManager> transport)
{
    FERROW_ASSERT_MAIN_THREAD();
    return m_core->connect(std::move(transport));
}

void ClientToServerConnection::close()
{
    FERROW_ASSERT_MAIN_THREAD();
    m_core->close();
}

void ClientToServerConnection::setAutoReconnect(bool on)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_core->setAutoReconnect(on);
}

void ClientToServerConnection::swap(ClientToServerConnection& other)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (other.state() != Connected) {
        Ferrow::Trace::error("ClientToServerConnection::swap # other is not connected, why swap?");
        return;
    }
    const ConnectionState oldState = state();
    const ErrorFlags oldFlags = latestErrorFlags();
    const QString oldText = latestErrorString();

    std::swap(m_core, other.m_core);
    m_core->setHost(this);
    other.m_core->setHost(&other);
    m_core->stealDocuments(*other.m_core);
    if (other.m_core->isFullReconnectionEnabled())
        m_core->setAutoReconnect(true);

    if (state() != oldState) {
        Ferrow::BinaryData data;
        data.writeInt32(state());
        eventSend("state-changed", data);
    }
    if (latestErrorFlags() != oldFlags)
        latestErrorFlagsChanged.raise(latestErrorFlags());
    if (latestErrorString() != oldText)
        latestErrorStringChanged.raise(latestErrorString());
    requestListOfAllDocumentsFromServer();
}

ConnectionState ClientToServerConnection::state() const
{
    return m_core->state();
}

QString ClientToServerConnection::stateDescription() const
{
    switch (state()) {
    case Uninitialized:
        return QStringLiteral("Not initialized");
    case Connecting:
        return QStringLiteral("Connecting");
    case Handshake:
        return QStringLiteral("Handshake");
    case Connected:
        return QStringLiteral("Connected");
    default:
        break;
    }
    const QString text = latestErrorString();
    return text.isEmpty() ? QStringLiteral("Connection failure") : QStringLiteral("Connection failure: ") + text;
}

unsigned int ClientToServerConnection::connectionId() const
{
    return m_core->connectionId();
}

unsigned int ClientToServerConnection::protocolVersion() const
{
    return m_core->protocolVersion();
}

Ferrow::VersionString ClientToServerConnection::serverVersion() const
{
    return m_core->serverVersion();
}

QString ClientToServerConnection::serverId() const
{
    return m_core->serverId();
}

QString ClientToServerConnection::serverEndonym() const
{
    return m_core->serverEndonym();
}

unsigned int ClientToServerConnection::userId() const
{
    return m_core->userId();
}

QString ClientToServerConnection::username() const
{
    return m_core->username();
}

QString ClientToServerConnection::tokenHash() const
{
    return m_core->tokenHash();
}

QString ClientToServerConnection::latestErrorString() const
{
    return m_core->latestErrorString();
}

ErrorFlags ClientToServerConnection::latestErrorFlags() const
{
    return m_core->latestErrorFlags();
}

bool ClientToServerConnection::isUsersSupported() const
{
    return !m_core->isInternal();
}

bool ClientToServerConnection::isFullReconnectionEnabled() const
{
    return m_core->isFullReconnectionEnabled();
}

QUrl ClientToServerConnection::serverUrl() const
{
    return ConnectionManagerInternal::serverKey(m_core->url());
}

Ferrow::TimeStamp ClientToServerConnection::currentServerTime() const
{
    return m_core->currentServerTime();
}

std::shared_ptr<ConnectionManager> ClientToServerConnection::connectionManager() const
{
    const std::shared_ptr<ConnectionManagerInternal> manager = m_core->manager().lock();
    return manager ? manager->host() : nullptr;
}

std::shared_ptr<Tolvik::TransportManager> ClientToServerConnection::transport() const
{
    return m_core->transport();
}

Futures::ManualExecutor& ClientToServerConnection::idleExecutor() const
{
    return m_core->idleExecutor();
}

std::shared_ptr<Documents> ClientToServerConnection::documents() const
{
    return m_core->documents();
}

QUrl ClientToServerConnection::internalUrl()
{
    static const QUrl url = QUrl::fromUserInput(QStringLiteral("internal://internal"));
    return url;
}

bool ClientToServerConnection::configFlag(const char* key) const
{
    const QByteArray value = m_core->sharedServerConfig().value(key);
    if (value.isEmpty())
        return false;
    const QByteArray lower = value.toLower();
    return lower != "0" && lower != "false";
}

bool ClientToServerConnection::enforceCanvasPassword() const
{
    return configFlag("system/enforce-canvas-password");
}

bool ClientToServerConnection::enforceVantorFolderRegistration() const
{
    return configFlag("system/enforce-vantor-folder-registration");
}

bool ClientToServerConnection::enforceVantorFolderPassword() const
{
    return configFlag("system/enforce-vantor-folder-password");
}

QUrl ClientToServerConnection::createCanvasUrl(const QByteArray& canvasId) const
{
    const QUrl server = m_core->url();
    const QString id = QString::fromUtf8(canvasId);
    if (server.scheme() == QLatin1String("internal")) {
        QUrl url;
        url.setScheme(QStringLiteral("brevia"));
        url.setHost(QStringLiteral("internal"));
        url.setPath(QLatin1Char('/') + id, QUrl::DecodedMode);
        return url;
    }
    QUrl url;
    const QByteArray external = m_core->sharedServerConfig().value("system/external-url");
    if (!external.isEmpty()) {
        url = QUrl::fromUserInput(QString::fromLatin1(external.constData()));
    } else {
        url.setHost(server.host());
        if (server.scheme() == QLatin1String("tcp")) {
            url.setScheme(QStringLiteral("http"));
            if (server.port(80) != 80)
                url.setPort(server.port());
        } else {
            url.setScheme(QStringLiteral("https"));
            if (server.port(443) != 443)
                url.setPort(server.port());
        }
    }
    url.setPath(QStringLiteral("/open/") + id, QUrl::DecodedMode);
    return url;
}

Futures::Future<std::shared_ptr<DocumentConnection>> ClientToServerConnection::subscribeDocument(
    const std::shared_ptr<DocumentInfo>& info, const QString& password, DocumentPasswordType passwordType,
    bool waitComplete)
{
    if (!m_core->documentHandler())
        return Futures::makeFuture<std::shared_ptr<DocumentConnection>>(std::runtime_error("Connection is not ready"));
    return m_core->documentHandler()->subscribeDocument(info, password, passwordType, waitComplete);
}

Futures::Future<std::shared_ptr<DocumentConnection>> ClientToServerConnection::subscribeCanvas(const QByteArray& documentId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_core->documentHandler())
        return Futures::makeFuture<std::shared_ptr<DocumentConnection>>(std::runtime_error("Connection is not ready"));
    return m_core->documentHandler()->subscribeCanvas(documentId);
}

Futures::Future<DocumentJSON> ClientToServerConnection::requestDocumentAsJSON(const std::shared_ptr<DocumentInfo>& info,
                                                                              const QString& password,
                                                                              DocumentPasswordType passwordType)
{
    if (!m_core->documentHandler())
        return Futures::makeFuture<DocumentJSON>(std::runtime_error("Connection is not ready"));
    return m_core->documentHandler()->requestDocumentAsJSON(info, password, passwordType);
}

Futures::Future<Futures::Unit> ClientToServerConnection::changeDocumentNameOnServer(DocumentInfo& info,
                                                                                    const QString& name,
                                                                                    const QString& password)
{
    if (!m_core->documentHandler())
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Connection is not ready"));
    return m_core->documentHandler()->changeDocumentNameOnServer(info, name, password);
}

std::shared_ptr<ExportProgress> ClientToServerConnection::exportDocument(const std::shared_ptr<DocumentInfo>& info,
                                                                        const QString& targetPath,
                                                                        const QString& password,
                                                                        DocumentPasswordType passwordType,
                                                                        bool exactPath)
{
    if (!m_core->documentHandler())
        return nullptr;
    return m_core->documentHandler()->exportDocument(info, targetPath, password, passwordType, exactPath);
}

Futures::Future<QByteArray> ClientToServerConnection::importDocument(const QString& filePath, const QByteArray& folderId,
                                                                     const QString& name, bool flag)
{
    return m_core->importDocument(filePath, folderId, name, flag);
}

Futures::Future<std::shared_ptr<Documents>> ClientToServerConnection::requestListOfAllDocumentsFromServer()
{
    FERROW_ASSERT_MAIN_THREAD();
    return m_core->requestListOfAllDocumentsFromServer();
}

Futures::Future<Futures::Unit> ClientToServerConnection::flush()
{
    FERROW_ASSERT_MAIN_THREAD();
    return m_core->sendFlush();
}

} // namespace Korrin
