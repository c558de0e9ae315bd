#pragma once

#include "documents/DocumentChannelConnection.h"
#include "documents/DocumentChannelNodeSync.h"

#include "accounts/ActingUser.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageStatistics.h"
#include "protocol/MessageType.h"

#include "brisko/BundleCore.h"

#include <QSet>

#include <memory>
#include <stdexcept>
#include <vector>

namespace TestSupport {

class RecordingDocumentSubscriber;

// A client connection as the document channel sees it: records the bundles sent on stream 8 and
// the stop reasons, and holds the wire ids, client-state document and known canvases.
class RecordingChannelConnection : public Korrin::DocumentChannelConnection
{
public:
    RecordingChannelConnection(uint32_t connectionId, const Korrin::User& user);

    uint32_t connectionId() const override { return m_connectionId; }
    QByteArray peerText() const override { return "127.0.0.1:" + QByteArray::number(m_connectionId); }
    const Korrin::ActingUser& actingUser() const override { return m_actor; }
    unsigned int protocolVersion() const override { return 30200; }
    Korrin::MessageStatistics* messageStatistics() override { return &m_statistics; }
    void setDocumentStreamReceiver(Tolvik::TransportReceiver* receiver) override { m_receiver = receiver; }
    void sendOnDocumentStream(const QByteArray& bundle) override { m_sent.push_back(bundle); }
    void stopAfterError(const QString& reason) override { m_stopReasons.push_back(reason); }
    std::shared_ptr<Korrin::DocumentChannelServer> server() const override { return m_server.lock(); }
    Korrin::DocumentMap& documentMap() override { return m_documents; }
    std::shared_ptr<Korrin::ServerDocument> clientStateDocument() const override { return m_clientState; }
    void setClientStateDocument(const std::shared_ptr<Korrin::ServerDocument>& d) override { m_clientState = d; }
    void addKnownCanvasDocument(const QByteArray& documentId) override
    {
        m_knownCanvases.insert(documentId);
        m_actor.linkCanvasIds.insert(documentId);
    }
    Ostrel::Event<std::shared_ptr<Korrin::ServerNode>>& permissionsChanged() override { return m_permissionsChanged; }

    void setServer(const std::shared_ptr<Korrin::DocumentChannelServer>& server) { m_server = server; }
    Korrin::ActingUser& actor() { return m_actor; }
    Tolvik::TransportReceiver* receiver() const { return m_receiver; }
    const QSet<QByteArray>& knownCanvases() const { return m_knownCanvases; }
    const std::vector<QString>& stopReasons() const { return m_stopReasons; }

    // Every bundle sent so far, each one message.
    const std::vector<QByteArray>& sent() const { return m_sent; }
    void clearSent() { m_sent.clear(); }
    std::vector<Korrin::MessageType> sentTypes() const;
    // The messages of the type, decoded, in order of sending.
    template <typename Message>
    std::vector<Message> sentOf(Korrin::MessageType type) const
    {
        std::vector<Message> out;
        for (const QByteArray& bundle : m_sent) {
            const Brisko::BundleCore core(bundle);
            Korrin::MessageReader reader(core, nullptr, 30200);
            if (reader.readMessageType() != type)
                continue;
            Message message;
            message.read(reader);
            out.push_back(message);
        }
        return out;
    }
    // The only message of the type sent; throws when there is not exactly one.
    template <typename Message>
    Message only(Korrin::MessageType type) const
    {
        const auto all = sentOf<Message>(type);
        if (all.size() != 1)
            throw std::logic_error("expected one message of type " + std::to_string(int(type)) + ", got " +
                                   std::to_string(all.size()));
        return all.front();
    }

private:
    uint32_t m_connectionId;
    Korrin::ActingUser m_actor;
    Korrin::MessageStatistics m_statistics;
    Tolvik::TransportReceiver* m_receiver = nullptr;
    std::vector<QByteArray> m_sent;
    std::vector<QString> m_stopReasons;
    std::weak_ptr<Korrin::DocumentChannelServer> m_server;
    Korrin::DocumentMap m_documents;
    std::shared_ptr<Korrin::ServerDocument> m_clientState;
    QSet<QByteArray> m_knownCanvases;
    Ostrel::Event<std::shared_ptr<Korrin::ServerNode>> m_permissionsChanged;
};

// The node-sync side of a test client: one recording subscriber per wire id, a log of the calls,
// and a switch that refuses new document connections.
class RecordingChannelNodeSync : public Korrin::DocumentChannelNodeSync
{
public:
    explicit RecordingChannelNodeSync(uint32_t connectionId) : m_connectionId(connectionId) {}

    std::shared_ptr<Korrin::ServerDocumentSubscriber> findOrCreateDocumentSyncHandler(uint32_t wireId,
                                                                                     bool viewOnly) override;
    std::shared_ptr<Korrin::ServerDocumentSubscriber> findDocumentConnection(uint32_t wireId) const override;
    void enableNodeSync(uint32_t wireId) override;
    void unsubscribeDocument(uint32_t wireId) override;

    void setRefuseConnections(bool refuse) { m_refuse = refuse; }
    std::shared_ptr<RecordingDocumentSubscriber> subscriber(uint32_t wireId) const;
    // "create 5 view-only", "reuse 5", "enable 5", "unsubscribe 5", in call order.
    const std::vector<QByteArray>& calls() const { return m_calls; }

private:
    struct Link
    {
        std::shared_ptr<RecordingDocumentSubscriber> subscriber;
        bool viewOnly = false;
    };
    uint32_t m_connectionId;
    bool m_refuse = false;
    std::map<uint32_t, Link> m_links;
    std::vector<QByteArray> m_calls;
};

} // namespace TestSupport
