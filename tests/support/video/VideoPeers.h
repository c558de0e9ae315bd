#pragma once

// Test peers of the video channel: a scripted client end that records the bundles it receives, and a
// server-side client connection with its document connections, joined by thread-to-thread transports.

#include "config/Settings.h"
#include "video/ServerDocumentVideoHost.h"
#include "video/ServerDocumentVideoStreams.h"
#include "video/ServerVideoStreamHandler.h"

#include "tolvik/TransportManagerThreadToThread.h"
#include "tolvik/TransportReceiver.h"

#include "support/protocol/MessageGolden.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace VideoPeers {

using Transport = std::shared_ptr<Tolvik::TransportManagerThreadToThread>;

// Both ends of an in-process transport.
struct TransportPair
{
    Transport serverEnd;
    Transport clientEnd;
};
TransportPair makeTransportPair(const QString& name);

// The far end of stream 6: keeps every bundle it receives and sends hand-made ones.
class ScriptedPeer : public Tolvik::TransportReceiver
{
public:
    explicit ScriptedPeer(Transport transport);
    ~ScriptedPeer() override;

    void receiveData(int stream, const QByteArray& bundle) override;
    void send(const Korrin::MessageObject& message);
    void sendBytes(const QByteArray& bundle);

    // Received bundles of one message type, decoded (each bundle holds one message).
    template <typename M>
    std::vector<M> received(Korrin::MessageType type) const
    {
        std::vector<M> messages;
        for (const auto& bundle : m_bundles) {
            if (typeOf(bundle) == type)
                messages.push_back(MessageGolden::decode<M>(bundle));
        }
        return messages;
    }
    int count(Korrin::MessageType type) const;
    int total() const { return int(m_bundles.size()); }
    void clear() { m_bundles.clear(); }
    static Korrin::MessageType typeOf(const QByteArray& bundle);

private:
    Transport m_transport;
    std::vector<QByteArray> m_bundles;
};

// The server-side client connection as the video channel sees it: its document connections by wire id.
class ServerConnection : public Korrin::VideoStreamHandlerHost<Korrin::ServerDocumentConnectionVideoStreams>
{
public:
    void stopAfterError(const QString& text) override { stopTexts.push_back(text); }
    Lookup findDocumentVideoStreams(uint32_t documentWireId) override;

    std::map<uint32_t, std::shared_ptr<Korrin::ServerDocumentConnectionVideoStreams>> documents;
    std::vector<QString> stopTexts;
};

// The server document: its id, its connections in join order and the settings.
class Document : public Korrin::ServerDocumentVideoHost
{
public:
    QByteArray documentId() const override { return id; }
    std::vector<std::shared_ptr<Korrin::ServerDocumentConnectionVideoStreams>> connectionVideoStreams() const override
    {
        return connections;
    }
    const Korrin::Settings& serverSettings() const override { return settings; }

    QByteArray id = "doc-1";
    std::vector<std::shared_ptr<Korrin::ServerDocumentConnectionVideoStreams>> connections;
    Korrin::Settings settings;
};

// One client of the document on the server: transport, channel, connection and document connection,
// with a scripted peer at the client end.
struct ServerClient
{
    TransportPair transports;
    std::shared_ptr<ServerConnection> connection;
    std::shared_ptr<Korrin::ServerVideoStreamHandler> handler;
    std::shared_ptr<Korrin::ServerDocumentConnectionVideoStreams> streams;
    std::unique_ptr<ScriptedPeer> peer;
    uint32_t wireId = 0;
};

// Builds the client, joins it to the document's list and to its connection's table under wireId.
ServerClient joinDocument(Document& document, const std::shared_ptr<Korrin::ServerDocumentVideoStreams>& relay,
                          uint32_t connectionId, uint32_t wireId);
// The document's leaving order: the relay first, then the list.
void leaveDocument(Document& document, const std::shared_ptr<Korrin::ServerDocumentVideoStreams>& relay,
                   ServerClient& client);

} // namespace VideoPeers
