#pragma once

#include "assets/AssetStorage.h"
#include "client/AttributeCodecs.h"
#include "client/ClientDocumentObjectMap.h"
#include "client/ClientTransaction.h"
#include "client/DocumentMonitor.h"
#include "core/ConnectionState.h"
#include "core/DocumentPasswordType.h"
#include "core/MemTracker.h"
#include "protocol/MessageTransactionEnd.h"

#include "ferrow/BinaryData.h"
#include "ferrow/TimeStamp.h"
#include "ferrow/Trace.h"
#include "futures/Future.h"
#include "futures/Promise.h"
#include "ostrel/Node.h"

#include <QByteArray>
#include <QScopeGuard>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace Korrin {

class AssetContainer;
class AttributeMonitor;
class AttributeMonitorSimple;
class AttributeMonitorVectorContainer;
class ClientNodeSyncAction;
class ClientDocumentConnectionVideoStreams;
class ClientToServerConnectionInternal;
class ClientTransactionEnds;
class ConnectionManagerInternal;
class DocumentConnection;
class DocumentInfo;
class Element;
class ElementFactory;
class MainThreadExecutor;
class ReplicaExecutor;
class MessageAssetSetResponse;
class MessageObject;
class MessageTransactionResponse;
class NodeMonitor;

// The client's copy of one subscribed document: the element tree (document root, shared transient root,
// this client's transient node), the identifier maps, received and local transactions, locks and pending
// asset settings. Follows its connection's state, applies the server's messages and sends the document's
// messages on the node-sync stream. Owned by its public DocumentConnection; holds its connection only
// weakly. Main thread only.
class DocumentConnectionInternal : public Ostrel::Node,
                                   public std::enable_shared_from_this<DocumentConnectionInternal>
{
public:
    enum ContentState : int32_t {
        ContentEmpty = 0,
        ContentReceiving = 1,
        ContentComplete = 2,
    };

    // The answer and its text ("Disconnected" when the replica closes; the server's answer has none).
    using AssetResponseCallback = std::function<void(const MessageAssetSetResponse&, const QString&)>;
    using TransactionResponseCallback = std::function<void(const MessageTransactionResponse&)>;

    // Throws std::invalid_argument when the live manager has no element factory for the document type.
    static std::shared_ptr<DocumentConnectionInternal> create(DocumentConnection* documentConnection,
                                                              const std::shared_ptr<ClientToServerConnectionInternal>& connection,
                                                              std::shared_ptr<DocumentInfo> info, Element* root);
    ~DocumentConnectionInternal() override;

    // Access.
    DocumentConnection* documentConnection() const { return m_documentConnection; }
    void resetDocumentConnection() { m_documentConnection = nullptr; }
    const std::shared_ptr<DocumentInfo>& documentInfo() const { return m_documentInfo; }
    std::shared_ptr<ClientToServerConnectionInternal> clientToServerConnectionInternal() const;
    std::shared_ptr<ConnectionManagerInternal> connectionManagerInternal() const;
    std::shared_ptr<MainThreadExecutor> mainThreadExecutor() const;
    // The end-of-transaction callbacks of the manager's replicas (the replica's own until init).
    ClientTransactionEnds& transactionEnds() const { return *m_transactionEnds; }
    const std::shared_ptr<ClientTransactionEnds>& sharedTransactionEnds() const { return m_transactionEnds; }
    const std::shared_ptr<ClientDocumentConnectionVideoStreams>& videoStreams() const { return m_videoStreams; }
    const std::shared_ptr<ElementFactory>& elementFactory() const { return m_elementFactory; }
    void setElementFactory(std::shared_ptr<ElementFactory> factory) { m_elementFactory = std::move(factory); }
    ClientDocumentObjectMap& objectMap() { return m_objectMap; }
    const ClientDocumentObjectMap& objectMap() const { return m_objectMap; }
    DocumentMonitor& documentMonitor() { return m_documentMonitor; }
    // The type registry's codecs of the attribute classes this replica watches.
    AttributeCodecs& attributeCodecs() { return m_attributeCodecs; }

    Element* documentRoot() const { return m_documentRoot; }
    Element* transientRoot() const { return m_transientRoot; }
    Element* myTransientNode() const { return m_myTransientNode; }
    void setMyTransientNode(Element* node);
    bool isInternalRootNode(const Element* element) const;
    // The "assets" child of the transient root, or null.
    AssetContainer* assets() const;
    std::shared_ptr<NodeMonitor> transientRootMonitor();
    static QByteArray clientTransientNodeName(uint32_t connectionId);
    static uint32_t peerConnectionId(const Element* element);

    ConnectionState state() const { return m_state; }
    int32_t contentState() const { return m_contentState; }
    bool isComplete() const { return m_complete; }
    bool isLocalOnly() const { return m_localOnly; }
    bool isCaptureSuspended() const { return m_captureSuspended; }
    // True while local changes are sent: not suspended, uploaded, and the state above handshake.
    bool isCaptureLive() const;
    void setWaitUntilDocumentIsComplete(bool wait) { m_waitUntilDocumentIsComplete = wait; }
    uint32_t documentWireId() const { return m_documentWireId; }
    void setDocumentWireId(uint32_t wireId) { m_documentWireId = wireId; }
    uint32_t connectionId() const { return m_connectionId; }
    uint32_t protocolVersion() const { return m_protocolVersion; }
    int32_t serverRemovalDepth() const { return m_serverRemovalDepth; }
    void raiseServerRemovalDepth() { ++m_serverRemovalDepth; }
    void lowerServerRemovalDepth() { --m_serverRemovalDepth; }

    // Receiving the document.
    void receiveDocumentBegin();
    void setDocumentRoot(Element* root);
    void sendBeforeNewDocumentRootEvent();
    void sendNewDocumentRootEvent();
    void receiveDocumentEnd();
    void receiveAction(const std::shared_ptr<ClientNodeSyncAction>& action);
    void receiveTransactionBegin(uint64_t transactionId);
    bool affectbyCurrentTransaction(AttributeMonitorSimple& monitor) const;
    // Makes the monitor of an attribute watched without one, for its host's node monitor.
    void makeAttributeMonitor(Ostrel::Attribute& attribute, const AttributeCodec* codec);
    // Marks the attribute as written with the server's value until the guard ends, so that the change
    // goes back to nobody.
    [[nodiscard]] auto receiveValueOf(const Ostrel::Attribute& attribute)
    {
        return qScopeGuard([this, outer = std::exchange(m_attributeReceiving, &attribute)] { m_attributeReceiving = outer; });
    }
    bool isReceivingValueOf(const Ostrel::Attribute* attribute) const { return attribute == m_attributeReceiving; }
    bool isPerformingTransaction() const { return m_performingTransaction.isPerforming(); }
    ClientTransaction& performingTransaction() { return m_performingTransaction; }
    void addDeletedNodeId(const QByteArray& guid) { m_deletedNodeIds.insert(guid); }
    // Drops every wire-id link of the monitor's node.
    void eraseAllLinks(const std::shared_ptr<NodeMonitor>& monitor);
    bool hasNodeBeenDeleted(const QByteArray& guid) const { return m_deletedNodeIds.contains(guid); }

    // Refetching after a server transaction that failed here: the document is subscribed again and the
    // replica rebuilt from the answer. Elements and monitors of nodes that still exist stay, values are
    // updated, nodes the server no longer has go. Waits for a local transaction being built to end.
    void refetchDocument();
    bool isRefetching() const { return m_refetch.requested || m_refetch.sent; }
    bool isRefetchSent() const { return m_refetch.sent; }
    // The server refused the refetch's subscription: the replica goes on as it is, with the server's text.
    void refetchRefused(const QString& text);
    // What the replica was subscribed with, for subscribing it again.
    void setSubscriptionPassword(const QString& password, DocumentPasswordType type);
    // The server's copy names this node (during a refetch's answer).
    void noteIntroduced(const QByteArray& guid);
    bool isReceivingRefetch() const { return m_refetch.receiving; }

    // State, sending and storage.
    void setState(ConnectionState state);
    void connectionStateChanged();
    void close();
    void addErrorMessage(const QString& text, Ferrow::Trace::Severity severity);
    void sendMessage(std::shared_ptr<MessageObject> message);
    void sendMessageImpl(std::shared_ptr<MessageObject> message);
    void uploadDocumentToServer();
    void saveDocumentToPersistentStorage();
    void loadDocumentFromPersistentStorage();
    void deliverEventToPeers(const Element& element, const QByteArray& event, const Ferrow::BinaryData& data,
                             uint32_t value);

    // Local node changes: each sends its message when capture is live and reports whether it did.
    // Introduces the node (its new hosts first, top down); true when the server side knows it now or before.
    // Throws std::invalid_argument "addItemByLocalId" when the local id belongs to another monitor.
    bool localNodeIntroduce(const std::shared_ptr<NodeMonitor>& monitor);
    // The node moved under the host of this local id (0: none); true when the move was sent.
    bool localNodeHostChanged(const std::shared_ptr<NodeMonitor>& monitor, int64_t newHostLocalId);
    void localNodeDeleted(const std::shared_ptr<NodeMonitor>& monitor);

    // Local attribute changes, gated as the node changes. The introductions introduce the attribute's host
    // first when the server does not know it yet and report whether the attribute is known now.
    bool localAttributeSimpleIntroduce(const std::shared_ptr<AttributeMonitorSimple>& monitor, const QByteArray& value);
    // A change of a known attribute; an unknown one is introduced with the value. sent tells which was sent.
    void localAttributeSimpleChanged(AttributeMonitorSimple& monitor, const QByteArray& value, bool* sent = nullptr);
    // Introduces the attribute without its value (for locks, assets and single vector elements).
    bool localAttributeIntroduceOnlyId(const std::shared_ptr<AttributeMonitor>& monitor);
    // Introduces the attribute with its whole value, scalar or vector.
    void localAttributeIntroduce(const std::shared_ptr<AttributeMonitor>& monitor);
    // The write id of the attribute's host, the host introduced first when it has none yet; 0 when the host
    // has no monitor (logged with missingHostText at severity) or cannot be introduced. With
    // refuseWhileApplyingRemote a host being changed on the server's behalf also gives 0, silently.
    uint32_t attributeHostWriteId(const AttributeMonitor& monitor, const char* missingHostText,
                                  Ferrow::Trace::Severity severity, bool refuseWhileApplyingRemote);

    // Local vector changes (client/DocumentConnectionInternalVectorCapture.cpp).
    bool localVectorIntroduce(const std::shared_ptr<AttributeMonitorVectorContainer>& monitor,
                              const QByteArray& elements, uint32_t count);
    // Takes the elements from the container.
    bool localVectorIntroduce(const std::shared_ptr<AttributeMonitorVectorContainer>& monitor);
    // On a vector the server does not know yet: with fullIntroduce the whole vector is introduced instead,
    // else the attribute by id and then the element message.
    void localVectorElementChanged(AttributeMonitorVectorContainer& monitor, uint64_t index, const QByteArray& element,
                                   bool fullIntroduce);
    void localVectorElementInserted(AttributeMonitorVectorContainer& monitor, uint64_t index,
                                    const QByteArray& element, bool fullIntroduce);
    void localVectorElementErased(AttributeMonitorVectorContainer& monitor, uint64_t index, bool fullIntroduce);
    void localVectorChanged(AttributeMonitorVectorContainer& monitor, const QByteArray& elements, uint32_t count);

    // Local transactions.
    uint64_t allocateTransactionId();
    // 0 when a transaction is already being built.
    uint64_t beginTransaction();
    void endTransaction(uint64_t transactionId);
    Futures::Future<Futures::Unit> commitTransaction(uint64_t transactionId,
                                                     MessageTransactionEnd::Passwords passwords = {});
    void rollbackTransaction(uint64_t transactionId);
    bool isCreatingTransaction() const { return m_creatingTransactionId != 0; }
    uint64_t creatingTransactionId() const { return m_creatingTransactionId; }
    void processTransactionResponse(const MessageTransactionResponse& response);

    // Locks and assets.
    void setLockTimeout(float seconds) { m_lockTimeout = seconds; }
    float lockTimeout() const { return m_lockTimeout; }
    int lockStatus(const Ostrel::Attribute& attribute) const;
    void setLock(Ostrel::Attribute& attribute, bool lock, Ferrow::TimeStamp time);
    void addLockedAttribute(const std::shared_ptr<AttributeMonitor>& monitor) { m_lockedAttributes.insert(monitor); }
    void removeLockedAttribute(const std::shared_ptr<AttributeMonitor>& monitor) { m_lockedAttributes.erase(monitor); }
    void releaseOldLocks(Ferrow::TimeStamp now);
    void setAsset(Ostrel::Attribute& attribute, std::shared_ptr<AssetStorage::Item> item,
                  std::shared_ptr<Futures::Promise<Futures::Unit>> promise);
    void processAssetSetResponse(const MessageAssetSetResponse& response);

    // Messages of the local transaction being built, oldest first.
    const std::vector<std::shared_ptr<MessageObject>>& queuedMessages() const { return m_queuedMessages; }

private:
    explicit DocumentConnectionInternal(const std::shared_ptr<ClientToServerConnectionInternal>& connection);
    void init(DocumentConnection* documentConnection, const std::shared_ptr<ClientToServerConnectionInternal>& connection,
              std::shared_ptr<DocumentInfo> info, Element* root);
    void reservedNodeDeleted(Ostrel::Attribute* deleted);
    // The connection while it exists and has not failed for good.
    std::shared_ptr<ClientToServerConnectionInternal> liveConnection() const;
    void raiseEvent(const QByteArray& name, const Ferrow::BinaryData& data = {});
    void flushQueuedMessages(ClientToServerConnectionInternal& connection);
    void failPendingResponses();
    void clearMaps();
    void sendRefetch();
    // Removes the nodes the refetch's answer did not name, and sends a refetch asked for meanwhile.
    void finishRefetch();
    // Sends a deferred refetch once the local transaction being built has ended.
    struct RefetchAfterTransaction
    {
        DocumentConnectionInternal& replica;
        ~RefetchAfterTransaction();
    };

    DocumentConnection* m_documentConnection = nullptr;
    std::weak_ptr<ClientToServerConnectionInternal> m_connection;
    std::shared_ptr<DocumentInfo> m_documentInfo;
    ClientDocumentObjectMap m_objectMap;
    DocumentMonitor m_documentMonitor;
    AttributeCodecs m_attributeCodecs;
    Element* m_documentRoot = nullptr;
    Element* m_transientRoot = nullptr;
    Element* m_myTransientNode = nullptr;
    std::shared_ptr<ElementFactory> m_elementFactory;
    ConnectionState m_state = Connecting;
    int32_t m_contentState = ContentEmpty;
    std::shared_ptr<ReplicaExecutor> m_mainThreadExecutor;
    std::shared_ptr<ClientTransactionEnds> m_transactionEnds;
    // The attribute a server value without a monitor is written to, or null.
    const Ostrel::Attribute* m_attributeReceiving = nullptr;
    bool m_captureSuspended = false;
    bool m_localOnly = false;
    int32_t m_serverRemovalDepth = 0;
    std::atomic<bool> m_hasBeenConnected{false};
    uint64_t m_creatingTransactionId = 0;
    uint32_t m_transactionCounter = 2000000000;
    uint32_t m_documentWireId = 0;
    uint32_t m_protocolVersion = 0;
    uint32_t m_connectionId = 0;
    float m_lockTimeout = 0;
    bool m_allowRootDeletion = false;
    bool m_waitUntilDocumentIsComplete = true;
    std::atomic<bool> m_complete{false};
    std::shared_ptr<ClientDocumentConnectionVideoStreams> m_videoStreams;
    ClientTransaction m_performingTransaction;
    std::vector<std::shared_ptr<MessageObject>> m_queuedMessages;
    std::set<std::shared_ptr<AttributeMonitor>> m_lockedAttributes;
    QSet<QByteArray> m_deletedNodeIds;
    std::vector<std::pair<QString, Ferrow::Trace::Severity>> m_pendingErrorMessages;
    uint32_t m_nextAssetSequence = 1;
    std::map<uint32_t, AssetResponseCallback> m_assetResponseCallbacks;
    std::map<uint64_t, TransactionResponseCallback> m_transactionResponseCallbacks;
    QString m_subscriptionPassword;
    DocumentPasswordType m_subscriptionPasswordType = MainPassword;
    struct Refetch
    {
        bool requested = false; // waits for the local transaction or the refetch in flight
        bool sent = false;      // the subscription went out; its answer has not ended yet
        bool receiving = false; // between the answer's document begin and end
        uint32_t writeIdMark = 0; // write ids from here on were allocated after the request
        QSet<QByteArray> named;
    } m_refetch;
    MemTracker m_tracker{"DocumentConnectionInternal"};
};

} // namespace Korrin
