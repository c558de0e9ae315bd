#pragma once

#include "assets/AssetStorage.h"
#include "core/ConnectionState.h"

#include "ferrow/BinaryData.h"
#include "ferrow/TimeStamp.h"
#include "futures/Promise.h"
#include "ostrel/Event.h"
#include "ostrel/Node.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace Korrin {

class AssetNode;
class ClientDocumentConnectionVideoStreams;
class ClientToServerConnection;
class ClientToServerConnectionInternal;
class DocumentConnectionInternal;
class DocumentInfo;
class DocumentMonitor;
class Element;
class ElementFactory;
class MainThreadExecutor;

// One subscribed (or locally created) document of a client connection, as its users hold it: the element
// tree, local transactions, attribute locks and assets. Owns the document's replica and forwards to it.
// Node events: "before-document-root-node-updated", "document-root-node-updated", "state-changed",
// "document-complete", "document-ready", "error-message". Always owned by a shared pointer; main thread only.
class DocumentConnection : public Ostrel::Node, public std::enable_shared_from_this<DocumentConnection>
{
public:
    // A non-null root makes a locally created document whose tree is uploaded once connected.
    static std::shared_ptr<DocumentConnection> create(std::shared_ptr<ClientToServerConnectionInternal> connection,
                                                      std::shared_ptr<DocumentInfo> info, Element* root = nullptr);
    ~DocumentConnection() override;

    // Raised by an asset node of this document once it has initialised itself in the document.
    Ostrel::Event<AssetNode*> assetNodeAdded;

    // Unsubscribes; the roots and their elements stay, but nothing is synchronised any more.
    void close();
    // The public connection object; empty when the connection or its public object is gone.
    std::shared_ptr<ClientToServerConnection> connection() const;
    void setElementFactory(std::shared_ptr<ElementFactory> factory);

    ConnectionState state() const;
    void setState(ConnectionState state);
    bool isComplete() const;
    bool isViewOnly() const { return m_viewOnly; }
    void setViewOnly(bool viewOnly) { m_viewOnly = viewOnly; }
    Element* documentRoot() const;
    Element* transientRoot() const;
    Element* myTransientNode() const;
    void setMyTransientNode(Element* node);
    bool isInternalRootNode(const Element* element) const;
    // The connection id encoded in a client transient node's name; 0 for anything else.
    static uint32_t peerConnectionId(const Element* element);
    std::shared_ptr<DocumentInfo> documentInfo() const;
    std::shared_ptr<ClientDocumentConnectionVideoStreams> videoStreams() const;
    std::shared_ptr<MainThreadExecutor> mainThreadExecutor() const;

    // 0 when a transaction is already being built.
    uint64_t beginTransaction();
    void endTransaction(uint64_t transactionId);
    bool isCreatingTransaction() const;
    bool isPerformingTransaction() const;

    void setLockTimeout(float seconds);
    int lockStatus(Ostrel::Attribute& attribute) const;
    void setLock(Ostrel::Attribute& attribute, bool lock, Ferrow::TimeStamp time);
    // Binds an asset attribute to a stored asset (null clears it); the promise completes with the server's answer.
    void setAsset(Ostrel::Attribute& attribute, std::shared_ptr<AssetStorage::Item> item,
                  std::shared_ptr<Futures::Promise<Futures::Unit>> promise);

    void saveDocumentToPersistentStorage();
    void loadDocumentFromPersistentStorage();
    void deliverEventToPeers(const Element& element, const QByteArray& event, const Ferrow::BinaryData& data,
                             uint32_t value);

    // Empty when no monitor watches the element.
    QByteArray elementGuid(const Element& element) const;
    Element* findElementByGuid(const QByteArray& guid) const;
    // One of the elements of that name (any one when several share it), or null.
    Element* findFirstElementByName(const QByteArray& name) const;
    Element* peerTransientNode(uint32_t connectionId) const;
    // The asset node of a public hash (raw bytes) under the document's assets container, or null.
    AssetNode* assetNode(const QByteArray& publicHash) const;

    // Listeners of added, deleted, moved and changed elements of this document, by element class; null
    // once the document is closed.
    DocumentMonitor* documentMonitor() const;
    // Whether the replica's monitor of the attribute (of its shorthand, for a shorthand's component) follows
    // its changes, so that the document monitor's touched attributes report them on the same host.
    bool reportsChangesOf(const Ostrel::Attribute& attribute) const;
    const std::shared_ptr<DocumentConnectionInternal>& internal() const { return m_replica; }

private:
    DocumentConnection();

    std::shared_ptr<DocumentConnectionInternal> m_replica;
    bool m_viewOnly = false;
};

} // namespace Korrin
