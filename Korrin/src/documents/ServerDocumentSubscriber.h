#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

namespace Korrin {

class ServerAttribute;
class ServerAttributeSimple;
class ServerAttributeVectorContainer;
class ServerDocument;
class ServerNode;
class ServerToClientConnection;

// What a server document needs of one client's link to it (the client's document connection):
// the document tells each subscriber of the changes that client may see and of the transactions
// that frame them. Used on the Qt main thread only.
class ServerDocumentSubscriber
{
public:
    // Why a node disappears for a client.
    enum DeleteReason : int32_t { NodeDeleted = 0, NodeHidden = 1 };
    using DeleteListener = std::function<void(ServerDocumentSubscriber*)>;

    virtual ~ServerDocumentSubscriber() = default;

    // The id of the client connection behind the link; also the client id of attribute locks.
    virtual uint32_t connectionId() const = 0;
    virtual ServerToClientConnection* clientConnection() const = 0;
    // The client's address, for log lines.
    virtual QByteArray peerAddress() const = 0;

    virtual void childNodeAdded(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child) = 0;
    virtual void childAttributeAdded(const std::shared_ptr<ServerNode>& node,
                                     const std::shared_ptr<ServerAttribute>& attribute) = 0;
    virtual void parentChange(const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& newParent) = 0;
    // After a move, with the node under its new parent: a subscriber that did not know the node where it was
    // learns of it here when it may see it now.
    virtual void nodeMovedIn(const std::shared_ptr<ServerNode>& node) { (void)node; }
    virtual void nodeDeleted(const std::shared_ptr<ServerNode>& node, DeleteReason reason) = 0;
    // Forgets every wire id of the node's subtree; sends nothing.
    virtual void eraseAllLinks(const std::shared_ptr<ServerNode>& node) = 0;
    virtual void attributeSimpleChanged(const std::shared_ptr<ServerAttributeSimple>& attribute) = 0;
    // The same change with the attribute's host node (null when it has none), which the document looks up
    // once for all its subscribers.
    virtual void attributeSimpleChangedUnder(const std::shared_ptr<ServerAttributeSimple>& attribute, ServerNode* host)
    {
        (void)host;
        attributeSimpleChanged(attribute);
    }
    virtual void attributeVectorChanged(const std::shared_ptr<ServerAttributeVectorContainer>& attribute) = 0;
    virtual void attributeVectorElementInserted(const std::shared_ptr<ServerAttributeVectorContainer>& attribute,
                                                uint32_t index) = 0;
    virtual void attributeVectorElementChanged(const std::shared_ptr<ServerAttributeVectorContainer>& attribute,
                                               uint32_t index) = 0;
    virtual void attributeVectorElementErased(const std::shared_ptr<ServerAttributeVectorContainer>& attribute,
                                              uint32_t index) = 0;
    virtual void addLockedAttribute(const std::shared_ptr<ServerAttribute>& attribute) = 0;
    virtual void attributeUnLocked(const std::shared_ptr<ServerAttribute>& attribute) = 0;
    virtual void deliverEventToNode(const std::shared_ptr<ServerNode>& node, const QByteArray& eventName,
                                    const QByteArray& payload) = 0;

    virtual void sendTransactionBegin(uint64_t transactionId) = 0;
    virtual void sendTransactionEnd(uint64_t transactionId) = 0;
    virtual void sendForwardedTransactionBegin(uint64_t transactionId) = 0;
    virtual void sendForwardedTransactionEnd(uint64_t transactionId) = 0;

    // Sends the whole document: its root subtree, its transient root's subtree, the document end.
    virtual void sendSubscribedDocument(const std::shared_ptr<ServerDocument>& document) = 0;
    // Set while the subscriber waits for the document's load; sendSubscribedDocument clears it.
    virtual void setWaitingForDocument(bool waiting) = 0;

    // The subscriber's slot among the document's subscribers, given when it is added and taken back (-1) when
    // it leaves: dense, and reused by a later subscriber. Attributes keep their write ids under it
    // (ServerAttribute::subscriberWriteId); a subscriber without id maps has no use for it.
    virtual void setSubscriberSlot(int slot) { (void)slot; }

    // Callbacks run with the subscriber when it is destroyed; one per owner.
    virtual void addDeleteListener(const void* owner, DeleteListener listener) = 0;
    virtual void removeDeleteListener(const void* owner) = 0;
};

} // namespace Korrin
