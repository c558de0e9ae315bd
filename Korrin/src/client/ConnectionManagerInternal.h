#pragma once

#include "brisko/TypeRegistry.h"
#include "locking/Mutex.h"
#include "ostrel/Event.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

namespace Ferrow {
class BGThread;
class BGThreadExecutor;
}

namespace Korrin {

class AssetStorage;
class ClientAttributeActionsValidator;
class ClientToServerConnection;
class ClientTransactionEnds;
class ConnectionManager;
class ElementFactory;
class MainThreadExecutor;
class MainThreadExecutorDriver;

// What every connection of one connection manager shares: asset store, module versions, element factories,
// attribute serialisers, executors, CA certificates, the server ids seen per server URL and the callbacks
// deferred to the end of a transaction, and which hashes its connections are downloading.
// Main thread only, except the executors.
class ConnectionManagerInternal
{
public:
    ConnectionManagerInternal(ConnectionManager* host, std::shared_ptr<AssetStorage> assetStorage,
                              QMap<QByteArray, unsigned int> moduleVersions);
    ~ConnectionManagerInternal();

    // The public manager; empty when it is gone. Throws std::bad_weak_ptr while it is being destroyed.
    std::shared_ptr<ConnectionManager> host() const;
    void resetHost() { m_host = nullptr; }

    void addConnection(const std::shared_ptr<ClientToServerConnection>& connection);
    std::vector<std::shared_ptr<ClientToServerConnection>> connections() const;
    void processIncomingMessages();
    void sendOutgoingMessages();
    void setProcessingTimeBudget(float seconds) { m_processingTimeBudget = seconds; }
    float processingTimeBudget() const { return m_processingTimeBudget; }

    void setServerId(const QUrl& url, const QString& id);
    QString lastReportedServerId(const QUrl& url) const;
    QUrl serverUrlFromServerId(const QString& id) const;

    void setElementFactory(const QByteArray& documentType, std::shared_ptr<ElementFactory> factory);
    std::shared_ptr<ElementFactory> elementFactory(const QByteArray& documentType) const;

    void readCaCertificatesFromDirectory(const QString& directory);
    void addCaCertificate(const QString& name, const QSslCertificate& certificate);
    QSslCertificate caCertificate(const QString& name) const;

    Brisko::TypeRegistry& typeRegistry() { return m_typeRegistry; }
    const std::shared_ptr<MainThreadExecutor>& mainThreadExecutor() const { return m_mainThreadExecutor; }
    const std::shared_ptr<Ferrow::BGThreadExecutor>& importExportExecutor() const { return m_importExportExecutor; }
    const std::shared_ptr<AssetStorage>& assetStorage() const { return m_assetStorage; }
    const std::shared_ptr<ClientTransactionEnds>& transactionEnds() const { return m_transactionEnds; }
    const QMap<QByteArray, unsigned int>& moduleVersions() const { return m_moduleVersions; }
    bool syncAssetData() const { return m_syncAssetData; }
    void setSyncAssetData(bool on) { m_syncAssetData = on; }
    const std::shared_ptr<ClientAttributeActionsValidator>& attributeActionsValidator() const { return m_validator; }
    void setAttributeActionsValidator(std::shared_ptr<ClientAttributeActionsValidator> validator)
    {
        m_validator = std::move(validator);
    }

    // Counts the connections downloading each hash, fed by their download events; anyDownload is raised
    // when the first one starts or the last one stops. Any thread.
    void syncDownload(const QByteArray& hash, bool started);
    bool isAnyDownloading(const QByteArray& hash) const;
    Ostrel::Event<QByteArray, bool> anyDownload;

    // The URL under which a server id is remembered: scheme, host and port only.
    static QUrl serverKey(const QUrl& url);

private:
    std::vector<std::weak_ptr<ClientToServerConnection>> m_connections;
    std::map<QByteArray, std::shared_ptr<ElementFactory>> m_elementFactories;
    std::map<QString, QSslCertificate> m_caCertificates;
    QMap<QUrl, QString> m_serverIds;
    mutable Locking::Mutex m_downloadsMutex;
    QHash<QByteArray, int> m_downloads LOCKING_GUARDED_BY(m_downloadsMutex);
    ConnectionManager* m_host;
    Brisko::TypeRegistry m_typeRegistry;
    std::shared_ptr<MainThreadExecutor> m_mainThreadExecutor;
    std::shared_ptr<ClientTransactionEnds> m_transactionEnds;
    std::unique_ptr<MainThreadExecutorDriver> m_executorDriver;
    std::shared_ptr<AssetStorage> m_assetStorage;
    std::shared_ptr<Ferrow::BGThread> m_importExportThread;
    std::shared_ptr<Ferrow::BGThreadExecutor> m_importExportExecutor;
    float m_processingTimeBudget = 0;
    QMap<QByteArray, unsigned int> m_moduleVersions;
    bool m_syncAssetData = true;
    std::shared_ptr<ClientAttributeActionsValidator> m_validator;
};

} // namespace Korrin
