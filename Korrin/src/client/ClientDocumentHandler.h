#pragma once

#include "client/ClientDocumentAction.h"
#include "core/ConnectionState.h"
#include "core/MemTracker.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/MessageWriter.h"

#include "brisko/BundleCore.h"
#include "futures/Future.h"
#include "futures/SharedPromise.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class ClientToServerConnectionInternal;
class DocumentConnectionInternal;
class Documents;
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

    // The replicas of this connection's subscribed and created documents, in the order they were added.
    std::vector<std::shared_ptr<DocumentConnectionInternal>> documentConnections() const;
    void addConnection(const std::shared_ptr<DocumentConnectionInternal>& replica);
    // Forgets the replica; called when it closes.
    void dropConnection(DocumentConnectionInternal* replica);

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
    std::vector<std::weak_ptr<DocumentConnectionInternal>> m_replicas;
};

} // namespace Korrin
