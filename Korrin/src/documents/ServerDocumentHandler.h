#pragma once

#include "documents/DocumentInfoReceiver.h"
#include "documents/ServerDocumentActions.h"

#include "accounts/Permission.h"
#include "brisko/BundleCore.h"
#include "core/DocumentPasswordType.h"
#include "core/MemTracker.h"
#include "protocol/MessageDocumentInfoList.h"
#include "protocol/MessageWriter.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QSet>

#include <functional>
#include <memory>

namespace Korrin {

class DocumentChannelConnection;
class DocumentChannelNodeSync;
class DocumentChannelServer;
class JSONStorageDocument;
class MessageDocumentJSONImportResponse;
class MessageObject;
class ServerDocument;
class ServerDocumentSubscriber;
class ServerNode;
struct DocumentJSON;

// The document channel (transport stream 8) of one client connection: decodes every bundle into
// document requests before performing any of them, answers them, and keeps the client's document
// list in step with the registry and the permissions. The connection owns it; the registry keeps it
// weakly. Qt main thread only.
class ServerDocumentHandler : public Tolvik::TransportReceiver,
                              public DocumentInfoReceiver,
                              public std::enable_shared_from_this<ServerDocumentHandler>
{
public:
    using DocumentRequest = std::function<void(const std::shared_ptr<ServerDocument>&)>;

    static constexpr int kDocumentStream = 8;

    // Builds the handler, registers it with the registry and listens to permission changes.
    static std::shared_ptr<ServerDocumentHandler> create(DocumentChannelConnection& connection,
                                                         const std::shared_ptr<DocumentChannelNodeSync>& nodeSync);
    ServerDocumentHandler(DocumentChannelConnection& connection,
                          const std::shared_ptr<DocumentChannelNodeSync>& nodeSync);
    ServerDocumentHandler(const ServerDocumentHandler&) = delete;
    ServerDocumentHandler& operator=(const ServerDocumentHandler&) = delete;
    ~ServerDocumentHandler() override;

    void receiveData(int stream, const QByteArray& bundle) override;
    // The protocol the channel reads and writes; the connection sets it whenever its own changes.
    unsigned int protocolVersion() const { return m_writer.protocolVersion(); }
    void setProtocolVersion(unsigned int version) { m_writer.setProtocolVersion(version); }
    // Writes the message alone into a bundle and sends it on stream 8.
    void sendMessage(const MessageObject& message);

    // Document list and information, as the registry and the documents call them.
    void sendDocumentList() override;
    void distributeDocumentInfo(const std::shared_ptr<ServerDocument>& document) override;
    void distributeDocumentInfoUpdate(const ServerDocument& document) override;
    void documentStateUpdated(const std::shared_ptr<ServerDocument>& document);
    void documentDeleted(const QByteArray& documentId);
    // Unsubscribes from documents whose content the user may no longer view, hides and shows list entries.
    void recheckPermissions();
    std::shared_ptr<ServerDocumentSubscriber> findConnectionByWireId(uint32_t wireId) const;
    bool isHidden(const QByteArray& documentId) const { return m_hidden.contains(documentId); }

    // The requests.
    void processDocumentSubscribe(const MessageDocumentSubscribe& message);
    void processDocumentUnsubscribe(const MessageDocumentUnsubscribe& message);
    void processDocumentRequestListAll(const MessageDocumentRequestListAll& message);
    void processDocumentNew(const MessageDocumentNew& message);
    void processDocumentChangeState(const MessageDocumentChangeState& message);
    void processDocumentDelete(const MessageDocumentDelete& message);
    void processDocumentChangeName(const MessageDocumentChangeName& message);
    void processDocumentSaveToStorage(const MessageDocumentSaveToStorage& message);
    void processDocumentLoadFromStorage(const MessageDocumentLoadFromStorage& message);
    void processDocumentVerifyPassword(const MessageDocumentVerifyPassword& message);
    void processDocumentChangePassword(const MessageDocumentChangePassword& message);
    void processDocumentJSONRequest(const MessageDocumentJSONRequest& message);
    void processDocumentJSONImport(const MessageDocumentJSONImport& message);
    void sendDocumentJSONResponse(const DocumentJSON& json, uint32_t requestId);
    // Registers and stores an imported document, filing a canvas in the server index's folder (the
    // canvas node it filed goes to canvasNode); the failure's text, empty on success.
    QString finishImport(const std::shared_ptr<ServerDocument>& document, const QByteArray& folderId,
                         std::shared_ptr<ServerNode>& canvasNode);

    // The gate of every request on one existing document: finds it, checks the permission and, for a
    // protected document, the password (off the main thread), runs the request and sends one 412.
    void handleDocumentRequest(const QByteArray& documentId, uint32_t requestId, const QString& password,
                               DocumentPasswordType passwordType, DocumentAction action, DocumentRequest request);

    static MessageDocumentInfoList::Info documentInfo(const ServerDocument& document);

    // The ids new and imported documents may take: lower-case UUIDs, the form clients make.
    static bool isDocumentId(const QByteArray& id);

private:
    void init();
    // The main-thread half of an import, once the data is converted (null when it could not be).
    void continueImport(const std::shared_ptr<JSONStorageDocument>& converted, const DocumentJSON& json,
                        const std::shared_ptr<ServerDocument>& document, const QByteArray& documentId,
                        uint32_t requestId, const QByteArray& folderId, const QByteArray& previewHash);
    bool mayViewSettings(const DocumentChannelServer& server, const ServerDocument& document) const;
    bool isAllowed(const DocumentChannelServer& server, DocumentAction action, const ServerDocument& document) const;
    void sendDocumentStateChange(const QByteArray& documentId, const QByteArray& stateName);

    DocumentChannelConnection& m_connection;
    // One table for every handler, filled once.
    const ServerDocumentActionFactory& m_actions;
    Brisko::BundleCore m_sendBundle;
    MessageWriter m_writer;
    std::weak_ptr<DocumentChannelNodeSync> m_nodeSync;
    MemTracker m_memTracker{"ServerDocumentHandler"};
    QSet<QByteArray> m_hidden;
};

} // namespace Korrin
