#pragma once

#include "ostrel/Event.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace Brisko {
class TypeRegistry;
}
namespace Ferrow {
class BGThreadExecutor;
}
namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class AssetStorage;
class ClientAttributeActionsValidator;
class ClientToServerConnection;
class ConnectionManagerInternal;
class ElementFactory;
class MainThreadExecutor;

// The entry point of the in-process client side: opens client connections (over a ready transport or by
// URL), owns what they share and drives their message processing from its owner's timer. Always owned by a
// shared pointer; holds its connections weakly. Main thread only.
class ConnectionManager : public std::enable_shared_from_this<ConnectionManager>
{
public:
    using TlsErrorCallback = std::function<void(std::shared_ptr<ClientToServerConnection> connection,
                                                QList<QSslError> errors, std::function<void(bool)> decide)>;

    ConnectionManager(const std::shared_ptr<AssetStorage>& assetStorage, QMap<QByteArray, unsigned int> moduleVersions);
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Raised with (server URL, server id) when a server reports an id other than the remembered one.
    Ostrel::Event<QUrl, QString> serverIdChanged;
    // (hash, started): the first of this manager's connections starts, or the last one stops, downloading it.
    Ostrel::Event<QByteArray, bool>& onAnyDownload() const;
    bool isAnyDownloading(const QByteArray& hash) const;

    std::shared_ptr<ClientToServerConnection> openConnection(std::shared_ptr<Tolvik::TransportManager> transport,
                                                             bool internal, bool autoReconnect, QString token);
    std::shared_ptr<ClientToServerConnection> openConnection(QUrl url, bool autoReconnect, QString token,
                                                             TlsErrorCallback tlsErrorCallback);
    std::vector<std::shared_ptr<ClientToServerConnection>> connections() const;

    // Lets every connection perform its received messages, then send its queued ones.
    void update();
    void processIncomingMessages();
    void sendOutgoingMessages();
    // The time one incoming pass over all connections may take; 0 or less is unlimited.
    void setProcessingTimeBudget(float seconds);

    std::shared_ptr<MainThreadExecutor> mainThreadExecutor() const;
    std::shared_ptr<Ferrow::BGThreadExecutor> importExportExecutor() const;
    std::shared_ptr<AssetStorage> assetStorage() const;
    Brisko::TypeRegistry& typeRegistry();
    void setSyncAssetData(bool on);
    bool syncAssetData() const;
    // The application's check of forwarded attribute changes; install it before the first connection opens.
    void setAttributeActionsValidator(std::shared_ptr<ClientAttributeActionsValidator> validator);
    std::shared_ptr<ClientAttributeActionsValidator> attributeActionsValidator() const;

    void setElementFactory(const QByteArray& documentType, std::shared_ptr<ElementFactory> factory);
    std::shared_ptr<ElementFactory> elementFactory(const QByteArray& documentType) const;

    void readCaCertificatesFromDirectory(const QString& directory);
    void addCaCertificate(const QString& name, const QSslCertificate& certificate);
    QSslCertificate caCertificate(const QString& name) const;

    QString lastReportedServerId(const QUrl& url) const;
    QUrl serverUrlFromServerId(const QString& id) const;

    const std::shared_ptr<ConnectionManagerInternal>& internal() const { return m_d; }

private:
    std::shared_ptr<ConnectionManagerInternal> m_d;
};

} // namespace Korrin
