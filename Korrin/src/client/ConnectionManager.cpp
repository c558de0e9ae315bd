/*
 * Public face of the connection manager: it builds and configures new connections itself and
 * forwards nearly everything else to ConnectionManagerInternal. Both ways of opening create the
 * connection, store its settings, register it with the implementation and only then open it. The
 * owner drives traffic by calling update, or its two halves, on the main thread. The setters
 * assert that thread; the plain getters do not.
 */
#include "client/ConnectionManager.h"

#include "client/ClientHandShakeHandler.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManagerInternal.h"
#include "ferrow/ThreadAffinity.h"

namespace Korrin {

ConnectionManager::ConnectionManager(const std::shared_ptr<AssetStorage>& assetStorage,
                                     QMap<QByteArray, unsigned int> moduleVersions)
    : m_d(std::make_shared<ConnectionManagerInternal>(this, assetStorage, std::move(moduleVersions)))
{
}

ConnectionManager::~ConnectionManager()
{
    // Connections closed by the implementation's destructor may still ask for the manager; they find it gone.
    m_d.reset();
}

std::shared_ptr<ClientToServerConnection> ConnectionManager::openConnection(std::shared_ptr<Tolvik::TransportManager> transport,
                                                                            bool internal, bool autoReconnect, QString token)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Needs a manager that is itself owned by a shared_ptr; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    const std::shared_ptr<ConnectionManager> self = shared_from_this();
    auto connection = std::make_shared<ClientToServerConnection>(self);
    const std::shared_ptr<ClientToServerConnectionInternal>& core = connection->core();
    // The settings go in before open, so that they are in place when the transport starts its
    // handshake.
    core->setInternal(internal);
    core->setAutoReconnect(autoReconnect);
    core->setLoginToken(token);
    m_d->addConnection(connection);
    connection->open(std::move(transport));
    return connection;
}

std::shared_ptr<ClientToServerConnection> ConnectionManager::openConnection(QUrl url, bool autoReconnect, QString token,
                                                                            TlsErrorCallback tlsErrorCallback)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ConnectionManager> self = shared_from_this();
    auto connection = std::make_shared<ClientToServerConnection>(self);
    const std::shared_ptr<ClientToServerConnectionInternal>& core = connection->core();
    QList<QSslCertificate> ca;
    // Looked up by the decoded host name alone; scheme, port and path play no part. A null
    // certificate means that none was found, and the connection then gets an empty list.
    const QSslCertificate certificate = m_d->caCertificate(url.host(QUrl::FullyDecoded));
    if (!certificate.isNull())
        ca.append(certificate);
    core->setCaCertificates(ca);
    if (tlsErrorCallback) {
        // The handler is stored inside the connection's own core, so capturing a shared_ptr here
        // would make a cycle and the connection would never be freed.
        std::weak_ptr<ClientToServerConnection> weak = connection;
        core->setTlsErrorHandler([weak, callback = std::move(tlsErrorCallback)](QList<QSslError> errors,
                                                                                std::function<void(bool)> decide) {
            const std::shared_ptr<ClientToServerConnection> connection = weak.lock();
            if (!connection) {
                // With the connection gone nobody can be asked, so the answer is no; the waiting
                // side still gets its decision.
                decide(false);
                return;
            }
            const std::shared_ptr<ClientHandShakeHandler>& handler = connection->core()->handShakeHandler();
            // The user gets a minute to decide before the handshake times out.
            if (handler)
                handler->resetHandshakeTimeout(60000);
            // Weak because the answer may come after the handshake handler is gone; the timeout is
            // then left alone and only decide is called. The same happens if there was no handler
            // to begin with.
            std::weak_ptr<ClientHandShakeHandler> weakHandler = handler;
            auto decision = [weakHandler, decide = std::move(decide)](bool accept) {
                // Ends the longer wait before the answer is passed on, so that the rest of the
                // handshake runs under the timeout that applies without an argument.
                if (auto h = weakHandler.lock())
                    h->resetHandshakeTimeout();
                decide(accept);
            };
            callback(connection, std::move(errors), std::move(decision));
        });
    }
    core->setAutoReconnect(autoReconnect);
    core->setLoginToken(token);
    m_d->addConnection(connection);
    // The connection is returned without a check on how opening went; the caller learns that from
    // the connection itself.
    connection->open(url);
    return connection;
}

// Returns a vector of its own, so the caller can open or close connections while iterating, and
// the entries stay alive as long as the vector does.
std::vector<std::shared_ptr<ClientToServerConnection>> ConnectionManager::connections() const
{
    return m_d->connections();
}

void ConnectionManager::update()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Incoming goes first, so that messages queued while handling it can leave in the same update
    // instead of waiting for the next.
    processIncomingMessages();
    sendOutgoingMessages();
}

void ConnectionManager::processIncomingMessages()
{
    FERROW_ASSERT_MAIN_THREAD();
    m_d->processIncomingMessages();
}

void ConnectionManager::sendOutgoingMessages()
{
    FERROW_ASSERT_MAIN_THREAD();
    m_d->sendOutgoingMessages();
}

// In seconds, unlike the millisecond settings of a connection: 0.02 means 20 ms.
void ConnectionManager::setProcessingTimeBudget(float seconds)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_d->setProcessingTimeBudget(seconds);
}

// The event can be changed through a const manager, so listeners can be attached without write
// access to it. The reference must not be used after the manager's implementation is destroyed.
Ostrel::Event<QByteArray, bool>& ConnectionManager::onAnyDownload() const
{
    return m_d->anyDownload;
}

bool ConnectionManager::isAnyDownloading(const QByteArray& hash) const
{
    return m_d->isAnyDownloading(hash);
}

std::shared_ptr<MainThreadExecutor> ConnectionManager::mainThreadExecutor() const
{
    return m_d->mainThreadExecutor();
}

std::shared_ptr<Ferrow::BGThreadExecutor> ConnectionManager::importExportExecutor() const
{
    return m_d->importExportExecutor();
}

std::shared_ptr<AssetStorage> ConnectionManager::assetStorage() const
{
    return m_d->assetStorage();
}

// Refers to the registry itself, not to a copy, so changes made through it are seen by the other
// users of this manager's registry.
Brisko::TypeRegistry& ConnectionManager::typeRegistry()
{
    return m_d->typeRegistry();
}

void ConnectionManager::setSyncAssetData(bool on)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_d->setSyncAssetData(on);
}

bool ConnectionManager::syncAssetData() const
{
    return m_d->syncAssetData();
}

void ConnectionManager::setAttributeActionsValidator(std::shared_ptr<ClientAttributeActionsValidator> validator)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_d->setAttributeActionsValidator(std::move(validator));
}

std::shared_ptr<ClientAttributeActionsValidator> ConnectionManager::attributeActionsValidator() const
{
    return m_d->attributeActionsValidator();
}

void ConnectionManager::setElementFactory(const QByteArray& documentType, std::shared_ptr<ElementFactory> factory)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_d->setElementFactory(documentType, std::move(factory));
}

std::shared_ptr<ElementFactory> ConnectionManager::elementFactory(const QByteArray& documentType) const
{
    return m_d->elementFactory(documentType);
}

// openConnection picks the certificate when it is called, so load certificates before opening a
// connection that needs them; one opened earlier keeps the list it was given.
void ConnectionManager::readCaCertificatesFromDirectory(const QString& directory)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_d->readCaCertificatesFromDirectory(directory);
}

// The name is what openConnection later looks up with a URL's host, so it has to correspond to
// that host.
void ConnectionManager::addCaCertificate(const QString& name, const QSslCertificate& certificate)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_d->addCaCertificate(name, certificate);
}

// Test the result with isNull, as openConnection does, before using it.
QSslCertificate ConnectionManager::caCertificate(const QString& name) const
{
    return m_d->caCertificate(name);
}

QString ConnectionManager::lastReportedServerId(const QUrl& url) const
{
    return m_d->lastReportedServerId(url);
}

QUrl ConnectionManager::serverUrlFromServerId(const QString& id) const
{
    return m_d->serverUrlFromServerId(id);
}

} // namespace Korrin
