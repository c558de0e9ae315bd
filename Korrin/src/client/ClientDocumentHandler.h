#pragma once

#include "client/ClientDocumentAction.h"
#include "core/ConnectionState.h"
#include "core/DocumentPasswordType.h"
#include "core/MemTracker.h"
#include "assets/AssetStorage.h"
#include "documents/DocumentJSON.h"
#include "ostrel/Node.h"
#include "protocol/DocumentStateChangeFlags.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/MessageWriter.h"

#include "brisko/BundleCore.h"
#include "futures/Future.h"
#include "futures/Promise.h"
#include "futures/SharedPromise.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class ClientToServerConnectionInternal;
class DocumentConnection;
class DocumentConnectionInternal;
class DocumentInfo;
class Documents;
class ExportFile;
class ExportProgress;
class MessageDocumentChangeResponse;
class MessageDocumentChangeState;
class MessageDocumentInfoList;
class MessageDocumentInfoUpdate;
class MessageDocumentJSONImportResponse;
class MessageDocumentJSONResponse;
class MessageDocumentNewResponse;
class MessageDocumentSubscribeResponse;
class MessageObject;

// The client's end of the document stream of one connection: keeps the connection's document list up to
// date from the server, decodes each bundle into actions before it performs the first, and stops the
// connection when a bundle cannot be read or an action fails. Created on the first successful handshake
// and kept across reconnections. Main thread only.
class ClientDocumentHandler : public Tolvik::TransportReceiver,
                              public std::enable_shared_from_this<ClientDocumentHandler>
{
public:
    ClientDocumentHandler(ClientToServerConnectionInternal& connection,
                          std::shared_ptr<Tolvik::TransportManager> transport);
    ~ClientDocumentHandler() override;

    void receiveData(int stream, const QByteArray& bundle) override;
    // Performs the actions of the bundles received since the last call, in order.
    void processIncomingMessages();
    void sendMessage(const MessageObject& message);

    // The list is asked for once; every call completes with the same list object.
    Futures::Future<std::shared_ptr<Documents>> requestListOfAllDocumentsFromServer();
    void processDocumentInfo(const MessageDocumentInfoList& message);
    void processDocumentInfoUpdate(const MessageDocumentInfoUpdate& message);
    void processDocumentChangeState(const MessageDocumentChangeState& message);
    void processDocumentNewResponse(const MessageDocumentNewResponse& message);
    void processDocumentSubscribeResponse(const MessageDocumentSubscribeResponse& message);
    void processPromisedResponse(const MessageDocumentChangeResponse& message);
    void processDocumentJSONResponse(const MessageDocumentJSONResponse& message);
    void processDocumentJSONImportResponse(const MessageDocumentJSONImportResponse& message);

    // Subscribes the document once; later calls share the pending subscription, and a document already
    // received completes at once. Fails with SubscribeException when the server refuses.
    Futures::Future<std::shared_ptr<DocumentConnection>> subscribeDocument(const std::shared_ptr<DocumentInfo>& info,
                                                                           const QString& password,
                                                                           DocumentPasswordType passwordType,
                                                                           bool waitComplete);
    Futures::Future<std::shared_ptr<DocumentConnection>> subscribeCanvas(const QByteArray& documentId);
    std::shared_ptr<DocumentConnection> findConnectionById(const QByteArray& documentId) const;
    // Subscribes the replica's document again under its wire id, after the node-sync messages queued so far:
    // the server sends the whole document anew.
    void resubscribeDocument(const DocumentConnectionInternal& replica, const QString& password,
                             DocumentPasswordType passwordType);

    // The replicas of this connection's subscribed and created documents, in wire-id order.
    std::vector<std::shared_ptr<DocumentConnectionInternal>> documentConnections() const;
    // Maps the wire id to the document and routes the node-sync traffic of that id to its replica.
    void addDocumentConnection(uint32_t wireId, const std::shared_ptr<DocumentConnection>& document);
    // Unsubscribes the replica's document and releases its wire id; called when the replica closes.
    void dropConnection(DocumentConnectionInternal* replica);

    // Document requests answered by a change response with their request id; each fails with "Request to
    // server timed out" when no answer came within 120 s, and with "Connection failed" when the connection
    // fails for good.
    Futures::Future<Futures::Unit> changeDocumentNameOnServer(DocumentInfo& info, const QString& name,
                                                              const QString& password);
    Futures::Future<Futures::Unit> setDocumentPassword(const QByteArray& documentId, const QString& currentPassword,
                                                       const QString& newPassword, DocumentPasswordType passwordType);
    Futures::Future<Futures::Unit> verifyPassword(const QByteArray& documentId, const QString& password,
                                                  DocumentPasswordType passwordType);
    Futures::Future<Futures::Unit> saveDocumentToPersistentStorage(const QByteArray& documentId, const QString& password,
                                                                   DocumentPasswordType passwordType);
    Futures::Future<Futures::Unit> loadDocumentFromPersistentStorage(const QByteArray& documentId,
                                                                     const QString& password,
                                                                     DocumentPasswordType passwordType);
    // Asks the server for the state the entry holds now.
    Futures::Future<Futures::Unit> documentStateUpdated(DocumentInfo& info, DocumentStateChangeFlags flags,
                                                        const QString& password, DocumentPasswordType passwordType);
    Futures::Future<Futures::Unit> documentDeleted(DocumentInfo& info, const QString& password,
                                                   DocumentPasswordType passwordType);
    Futures::Future<Futures::Unit> createGenericRequestFuture(const QByteArray& documentId, int32_t requestId);
    void failTimedOutGenericRequests();
    // The document as data; fails with the server's text, or "Connection failed" when the connection fails
    // for good.
    Futures::Future<DocumentJSON> requestDocumentAsJSON(const std::shared_ptr<DocumentInfo>& info,
                                                        const QString& password, DocumentPasswordType passwordType);
    // One export of a document into a local export file with its assets; the caller follows its progress
    // node. A running export of the same document to the same path is shared.
    class DocumentExportRequest : public Ostrel::Node, public std::enable_shared_from_this<DocumentExportRequest>
    {
    public:
        ~DocumentExportRequest() override;
        // Every item still listed is verified and has no live writer.
        bool isDownloadingFinished() const;

        DocumentJSON document;
        std::shared_ptr<DocumentInfo> info;
        std::shared_ptr<ExportProgress> progress;
        QString targetPath;
        bool exactPath = false;
        std::vector<AssetStorage::ItemPtr> assetItems;
    };
    std::shared_ptr<ExportProgress> exportDocument(const std::shared_ptr<DocumentInfo>& info, const QString& targetPath,
                                                   const QString& password, DocumentPasswordType passwordType,
                                                   bool exactPath);
    void requestAllFilesForExport(const std::shared_ptr<DocumentExportRequest>& request);
    void copyToExportFile(const std::shared_ptr<DocumentExportRequest>& request);
    void forgetExport(const std::shared_ptr<DocumentExportRequest>& request);
    size_t exportCount() const { return m_exports.size(); }

    // One import waiting for the server's answer, in order of sending.
    struct DocumentImportRequest
    {
        std::shared_ptr<Futures::SharedPromise<QByteArray>> promise;
        QByteArray documentId;
        int32_t requestId = 0;
        bool flag = false;
        std::vector<AssetStorage::ItemPtr> assetItems;
    };
    // Reads the export file off the main thread, sends it as a new document and uploads the assets the
    // server asks for; completes with the new document's id.
    Futures::Future<QByteArray> importDocument(const QString& filePath, const QByteArray& folderId,
                                               const QString& name, bool flag);
    Futures::Future<QByteArray> uploadImportToServer(const std::shared_ptr<ExportFile>& file,
                                                     const QByteArray& folderId, bool flag);
    size_t importCount() const { return m_imports.size(); }

    // Request ids are shared by every request of the handler; the first is 1.
    int32_t allocateRequestId() { return ++m_requestCounter; }
    size_t pendingGenericRequestCount() const { return m_genericRequests.size(); }
    size_t pendingJSONRequestCount() const { return m_jsonRequests.size(); }
    // Milliseconds of a steady clock; tests move it.
    void setRequestClock(std::function<int64_t()> clock) { m_requestClock = std::move(clock); }

    const std::shared_ptr<Documents>& documents() const { return m_documents; }
    void setDocuments(const std::shared_ptr<Documents>& documents);
    void invalidateAllDocuments();
    void connectionStateChanged(ConnectionState state);

private:
    using NewResponseCallback = std::function<void(const MessageDocumentNewResponse&)>;

    ClientToServerConnectionInternal& m_connection;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    std::shared_ptr<Documents> m_documents;
    Brisko::BundleCore m_bundle;
    MessageWriter m_writer;
    ActionFactoryT<ClientDocumentAction> m_factory;
    std::vector<std::shared_ptr<ClientDocumentAction>> m_received;
    MemTracker m_tracker;
    std::shared_ptr<Futures::SharedPromise<std::shared_ptr<Documents>>> m_listPromise;
    std::map<int32_t, NewResponseCallback> m_pendingCreates;
    struct DocumentSubscription
    {
        std::shared_ptr<Futures::SharedPromise<std::shared_ptr<DocumentConnection>>> promise;
        std::shared_ptr<DocumentConnection> document;
        bool waitComplete;
    };

    void completeSubscriptionOf(const std::shared_ptr<DocumentConnection>& document);
    Futures::Future<Futures::Unit> sendGenericRequest(MessageObject& message, uint32_t& requestIdField,
                                                      const QByteArray& documentId);
    void failPendingRequests();

    struct GenericRequest
    {
        std::shared_ptr<Futures::Promise<Futures::Unit>> promise;
        QByteArray documentId;
        int32_t requestId = 0;
        int64_t startedMs = 0;
    };
    struct DocumentJSONRequest
    {
        std::shared_ptr<Futures::Promise<DocumentJSON>> promise;
        int32_t requestId = 0;
    };
    int32_t m_requestCounter = 0;
    std::list<GenericRequest> m_genericRequests;
    std::list<DocumentJSONRequest> m_jsonRequests;
    std::function<int64_t()> m_requestClock;
    QTimer m_requestTimer;
    std::list<std::shared_ptr<DocumentExportRequest>> m_exports;
    std::list<DocumentImportRequest> m_imports;

    std::map<uint32_t, std::weak_ptr<DocumentConnection>> m_wireIds;
    std::vector<DocumentSubscription> m_subscriptions;
};

} // namespace Korrin
