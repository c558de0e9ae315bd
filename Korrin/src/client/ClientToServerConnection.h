#pragma once

#include "client/ErrorFlag.h"
#include "core/ConnectionState.h"
#include "core/DocumentPasswordType.h"

#include "ferrow/TimeStamp.h"
#include "ferrow/VersionString.h"
#include "documents/DocumentJSON.h"
#include "futures/Future.h"
#include "ostrel/Event.h"
#include "ostrel/Node.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace Futures {
class ManualExecutor;
}
namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class ClientToServerConnectionInternal;
class ConnectionManager;
class DocumentConnection;
class DocumentInfo;
class ExportProgress;
class Documents;

// One client connection to a sync server, as its users hold it: node events "state-changed" (the state as
// an int32), "connected" and "disconnected", typed events, and the operations, which it forwards to its
// core. Created by the connection manager; always owned by a shared pointer; main thread only.
class ClientToServerConnection : public Ostrel::Node, public std::enable_shared_from_this<ClientToServerConnection>
{
public:
    // The error with which a failed subscription completes its future.
    class SubscribeException : public std::runtime_error
    {
    public:
        SubscribeException(const std::string& text, int32_t code)
            : std::runtime_error(text)
            , m_code(code)
        {
        }
        int32_t code() const { return m_code; }

    private:
        int32_t m_code;
    };

    explicit ClientToServerConnection(const std::shared_ptr<ConnectionManager>& manager);
    ~ClientToServerConnection() override;

    Ostrel::Event<QString> latestErrorStringChanged;
    Ostrel::Event<ErrorFlags> latestErrorFlagsChanged;
    Ostrel::Event<> serverConfigChanged;
    Ostrel::Event<QByteArray, bool> downloadStateChanged;
    Ostrel::Event<QByteArray, bool> uploadStateChanged;

    bool open(const QUrl& url);
    bool open(std::shared_ptr<Tolvik::TransportManager> transport);
    void close();
    void setAutoReconnect(bool on);
    // Moves the connected core of other under this object, with this object's documents.
    void swap(ClientToServerConnection& other);

    ConnectionState state() const;
    QString stateDescription() const;
    unsigned int connectionId() const;
    unsigned int protocolVersion() const;
    Ferrow::VersionString serverVersion() const;
    QString serverId() const;
    QString serverEndonym() const;
    unsigned int userId() const;
    QString username() const;
    QString tokenHash() const;
    QString latestErrorString() const;
    ErrorFlags latestErrorFlags() const;
    bool isUsersSupported() const;
    bool isFullReconnectionEnabled() const;
    QUrl serverUrl() const;
    Ferrow::TimeStamp currentServerTime() const;
    std::shared_ptr<ConnectionManager> connectionManager() const;
    std::shared_ptr<Tolvik::TransportManager> transport() const;
    Futures::ManualExecutor& idleExecutor() const;
    std::shared_ptr<Documents> documents() const;
    static QUrl internalUrl();

    bool enforceCanvasPassword() const;
    bool enforceVantorFolderRegistration() const;
    bool enforceVantorFolderPassword() const;
    QUrl createCanvasUrl(const QByteArray& canvasId) const;

    Futures::Future<std::shared_ptr<Documents>> requestListOfAllDocumentsFromServer();
    // Fails with "Connection is not ready" before the first connected state.
    Futures::Future<std::shared_ptr<DocumentConnection>> subscribeDocument(const std::shared_ptr<DocumentInfo>& info,
                                                                           const QString& password = {},
                                                                           DocumentPasswordType passwordType = MainPassword,
                                                                           bool waitComplete = true);
    Futures::Future<std::shared_ptr<DocumentConnection>> subscribeCanvas(const QByteArray& documentId);
    Futures::Future<DocumentJSON> requestDocumentAsJSON(const std::shared_ptr<DocumentInfo>& info,
                                                        const QString& password = {},
                                                        DocumentPasswordType passwordType = MainPassword);
    Futures::Future<Futures::Unit> changeDocumentNameOnServer(DocumentInfo& info, const QString& name,
                                                              const QString& password = {});
    // Null while the connection is not ready.
    std::shared_ptr<ExportProgress> exportDocument(const std::shared_ptr<DocumentInfo>& info, const QString& targetPath,
                                                   const QString& password = {},
                                                   DocumentPasswordType passwordType = MainPassword,
                                                   bool exactPath = false);
    // The export file at filePath as a new document in the folder; completes with its id. An empty name
    // keeps the file's.
    Futures::Future<QByteArray> importDocument(const QString& filePath, const QByteArray& folderId,
                                               const QString& name = {}, bool flag = false);
    Futures::Future<Futures::Unit> flush();
    // Fulfilled when the server accepts the request; fails with the server's text when it refuses.
    Futures::Future<Futures::Unit> downloadAsset(const QByteArray& hash, uint64_t offset, float priority);
    bool isDownloading(const QByteArray& hash) const;
    QSet<QByteArray> downloads() const;
    bool isUploading() const;
    bool isUploading(const QByteArray& hash) const;

    const std::shared_ptr<ClientToServerConnectionInternal>& core() const { return m_core; }

private:
    bool configFlag(const char* key) const;

    std::shared_ptr<ClientToServerConnectionInternal> m_core;
};

} // namespace Korrin
