#include "support/video/VideoPeers.h"

#include "protocol/MessageObject.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentVideoStreams.h"

#include <algorithm>
#include <cstring>

namespace VideoPeers {

TransportPair makeTransportPair(const QString& name)
{
    TransportPair pair{Tolvik::TransportManagerThreadToThread::create(name + "-server"),
                       Tolvik::TransportManagerThreadToThread::create(name + "-client")};
    pair.serverEnd->setPeer(pair.clientEnd);
    return pair;
}

ScriptedPeer::ScriptedPeer(Transport transport)
    : m_transport(std::move(transport))
{
    m_transport->setReceiver(Korrin::STREAM_VIDEO, this);
}

ScriptedPeer::~ScriptedPeer()
{
    m_transport->setReceiver(Korrin::STREAM_VIDEO, nullptr);
}

void ScriptedPeer::receiveData(int, const QByteArray& bundle)
{
    m_bundles.push_back(bundle);
}

void ScriptedPeer::send(const Korrin::MessageObject& message)
{
    sendBytes(MessageGolden::encode(message));
}

void ScriptedPeer::sendBytes(const QByteArray& bundle)
{
    m_transport->send(Korrin::STREAM_VIDEO, bundle);
}

int ScriptedPeer::count(Korrin::MessageType type) const
{
    return int(std::count_if(m_bundles.begin(), m_bundles.end(),
                             [&](const QByteArray& bundle) { return typeOf(bundle) == type; }));
}

Korrin::MessageType ScriptedPeer::typeOf(const QByteArray& bundle)
{
    uint32_t type = 0;
    if (bundle.size() >= 4)
        std::memcpy(&type, bundle.constData(), 4);
    return Korrin::MessageType(type);
}

ServerConnection::Lookup ServerConnection::findDocumentVideoStreams(uint32_t documentWireId)
{
    Lookup lookup;
    lookup.documentClass = "ServerDocumentConnection";
    const auto it = documents.find(documentWireId);
    if (it != documents.end()) {
        lookup.documentFound = true;
        lookup.streams = it->second;
    }
    return lookup;
}

ServerClient joinDocument(Document& document, const std::shared_ptr<Korrin::ServerDocumentVideoStreams>& relay,
                          uint32_t connectionId, uint32_t wireId)
{
    ServerClient client;
    client.wireId = wireId;
    client.transports = makeTransportPair(QStringLiteral("client-%1").arg(connectionId));
    client.connection = std::make_shared<ServerConnection>();
    client.handler = std::make_shared<Korrin::ServerVideoStreamHandler>(client.transports.serverEnd, 0, connectionId,
                                                                        client.connection);
    client.streams = std::make_shared<Korrin::ServerDocumentConnectionVideoStreams>(client.handler, relay);
    client.streams->setDocumentWireId(wireId);
    client.connection->documents[wireId] = client.streams;
    client.peer = std::make_unique<ScriptedPeer>(client.transports.clientEnd);
    document.connections.push_back(client.streams);
    return client;
}

void leaveDocument(Document& document, const std::shared_ptr<Korrin::ServerDocumentVideoStreams>& relay,
                   ServerClient& client)
{
    relay->unsubscribe(client.streams);
    auto& list = document.connections;
    list.erase(std::remove(list.begin(), list.end(), client.streams), list.end());
    client.connection->documents.erase(client.wireId);
    client.streams.reset();
}

} // namespace VideoPeers
