#pragma once

#include "documents/ServerDocumentSubscriber.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <vector>

namespace TestSupport {

// A document subscriber that records what the document tells it, one line per call, naming nodes
// by name and attributes as "node.attribute" ("attributeSimpleChanged canvas.title"). Its delete
// listeners run when it is destroyed, as a real client link's do.
class RecordingDocumentSubscriber : public Korrin::ServerDocumentSubscriber
{
public:
    explicit RecordingDocumentSubscriber(uint32_t connectionId) : m_connectionId(connectionId) {}
    ~RecordingDocumentSubscriber() override;

    const std::vector<QByteArray>& calls() const { return m_calls; }
    void clear() { m_calls.clear(); }
    // Also appends every call, after the prefix, to a log that several recorders share, so that a
    // test sees the order across them.
    void alsoLogTo(std::vector<QByteArray>* log, const QByteArray& prefix)
    {
        m_sharedLog = log;
        m_sharedPrefix = prefix;
    }
    bool waitingForDocument() const { return m_waiting; }
    int subscriberSlot() const { return m_slot; }
    std::size_t deleteListenerCount() const { return m_deleteListeners.size(); }

    uint32_t connectionId() const override { return m_connectionId; }
    Korrin::ServerToClientConnection* clientConnection() const override { return m_client; }
    void setClientConnection(Korrin::ServerToClientConnection* client) { m_client = client; }
    QByteArray peerAddress() const override { return "127.0.0.1:" + QByteArray::number(m_connectionId); }

    void childNodeAdded(const std::shared_ptr<Korrin::ServerNode>& parent,
                        const std::shared_ptr<Korrin::ServerNode>& child) override;
    void childAttributeAdded(const std::shared_ptr<Korrin::ServerNode>& node,
                             const std::shared_ptr<Korrin::ServerAttribute>& attribute) override;
    void parentChange(const std::shared_ptr<Korrin::ServerNode>& node,
                      const std::shared_ptr<Korrin::ServerNode>& newParent) override;
    void nodeDeleted(const std::shared_ptr<Korrin::ServerNode>& node, DeleteReason reason) override;
    void eraseAllLinks(const std::shared_ptr<Korrin::ServerNode>& node) override;
    void attributeSimpleChanged(const std::shared_ptr<Korrin::ServerAttributeSimple>& attribute) override;
    void attributeVectorChanged(const std::shared_ptr<Korrin::ServerAttributeVectorContainer>& attribute) override;
    void attributeVectorElementInserted(const std::shared_ptr<Korrin::ServerAttributeVectorContainer>& attribute,
                                        uint32_t index) override;
    void attributeVectorElementChanged(const std::shared_ptr<Korrin::ServerAttributeVectorContainer>& attribute,
                                       uint32_t index) override;
    void attributeVectorElementErased(const std::shared_ptr<Korrin::ServerAttributeVectorContainer>& attribute,
                                      uint32_t index) override;
    void addLockedAttribute(const std::shared_ptr<Korrin::ServerAttribute>& attribute) override;
    void attributeUnLocked(const std::shared_ptr<Korrin::ServerAttribute>& attribute) override;
    void deliverEventToNode(const std::shared_ptr<Korrin::ServerNode>& node, const QByteArray& eventName,
                            const QByteArray& payload) override;
    void sendTransactionBegin(uint64_t transactionId) override;
    void sendTransactionEnd(uint64_t transactionId) override;
    void sendForwardedTransactionBegin(uint64_t transactionId) override;
    void sendForwardedTransactionEnd(uint64_t transactionId) override;
    void sendSubscribedDocument(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void setWaitingForDocument(bool waiting) override { m_waiting = waiting; }
    void setSubscriberSlot(int slot) override { m_slot = slot; }
    void addDeleteListener(const void* owner, DeleteListener listener) override;
    void removeDeleteListener(const void* owner) override;

private:
    void record(const QByteArray& line)
    {
        m_calls.push_back(line);
        if (m_sharedLog)
            m_sharedLog->push_back(m_sharedPrefix + line);
    }

    uint32_t m_connectionId;
    Korrin::ServerToClientConnection* m_client = nullptr;
    std::vector<QByteArray> m_calls;
    std::vector<QByteArray>* m_sharedLog = nullptr;
    QByteArray m_sharedPrefix;
    std::map<const void*, DeleteListener> m_deleteListeners;
    bool m_waiting = false;
    int m_slot = -1;
};

} // namespace TestSupport
