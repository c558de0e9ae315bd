/*
 * Connects server documents with their video relays. The factory looks up a relay by document id,
 * or builds one together with its adapter, and the adapter later reports the document's id,
 * streams and settings to it. Weak pointers to document, server and relays keep this code from
 * prolonging their lives. The relay configuration is stored on the server, where the factory reads
 * it for new relays, and is also pushed to those already running.
 */
#include "server/ServerDocumentVideoAdapter.h"

#include "core/MainThreadExecutor.h"
#include "documents/ServerDocument.h"
#include "server/KorrinServer.h"
#include "sync/ServerDocumentConnection.h"
#include "documents/ServerDocuments.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentVideoStreams.h"

#include <QHash>

namespace Korrin {

namespace {

// A relay together with the adapter it holds weakly, so that both go with the last document connection.
struct VideoRelay {
    // Declared before streams, so it is destroyed after them and the streams can still reach their
    // host while they shut down.
    std::shared_ptr<ServerDocumentVideoAdapter> host;
    std::unique_ptr<ServerDocumentVideoStreams> streams;
};

} // namespace

ServerDocumentVideoAdapter::ServerDocumentVideoAdapter(const std::shared_ptr<ServerDocument>& document,
                                                       const std::shared_ptr<KorrinServer>& server)
    : m_document(document), m_server(server)
{
}

QByteArray ServerDocumentVideoAdapter::documentId() const
{
    const std::shared_ptr<ServerDocument> document = m_document.lock();
    // An empty id stands for a document that no longer exists.
    return document ? document->id() : QByteArray();
}

std::vector<std::shared_ptr<ServerDocumentConnectionVideoStreams>> ServerDocumentVideoAdapter::connectionVideoStreams() const
{
    std::vector<std::shared_ptr<ServerDocumentConnectionVideoStreams>> streams;
    const std::shared_ptr<ServerDocument> document = m_document.lock();
    if (!document)
        return streams;
    for (ServerDocumentSubscriber* subscriber : document->connections()) {
        const auto* connection = dynamic_cast<ServerDocumentConnection*>(subscriber);
        // Subscribers of another type and connections without video streams are left out, so the
        // result can be shorter than the list of connections.
        if (connection && connection->videoStreams())
            streams.push_back(connection->videoStreams());
    }
    return streams;
}

const Settings& ServerDocumentVideoAdapter::serverSettings() const
{
    // Static, so the returned reference stays valid when the server is gone.
    static const Settings defaults{};
    const std::shared_ptr<KorrinServer> server = m_server.lock();
    return server ? server->settings() : defaults;
}

std::function<std::shared_ptr<ServerDocumentVideoStreams>(ServerDocument&)>
ServerDocumentVideoAdapter::relayFactory(const std::shared_ptr<KorrinServer>& server)
{
    std::weak_ptr<KorrinServer> weak = server;
    // Held by a shared pointer because std::function may be copied: all copies of one factory use
    // the same table, while another call of relayFactory starts a new one.
    auto relays = std::make_shared<QHash<QByteArray, std::weak_ptr<ServerDocumentVideoStreams>>>();
    return [weak, relays](ServerDocument& document) -> std::shared_ptr<ServerDocumentVideoStreams> {
        // A factory that outlives the server gives null and makes no relay.
        const std::shared_ptr<KorrinServer> owner = weak.lock();
        if (!owner)
            return nullptr;
        // An unknown id yields a default weak pointer, whose lock() is null just like that of an
        // expired relay, so both cases go on to build a new one.
        if (const std::shared_ptr<ServerDocumentVideoStreams> existing = relays->value(document.id()).lock())
            return existing;
        // Entries of closed documents are swept when a new relay is made. With three entries of
        // which two have expired, one remains before the insert. erase() returns the next
        // position, so the iterator must not be advanced again.
        for (auto it = relays->begin(); it != relays->end();)
            it = it->expired() ? relays->erase(it) : std::next(it);
        auto relay = std::make_shared<VideoRelay>();
        // shared_from_this() requires that the document is already owned by a shared pointer.
        relay->host = std::make_shared<ServerDocumentVideoAdapter>(document.shared_from_this(), owner);
        relay->streams = std::make_unique<ServerDocumentVideoStreams>(relay->host, owner->mainThreadExecutor());
        // This pointer shares ownership of the whole VideoRelay but points at its streams, so the
        // last user to let go frees both the streams and the adapter.
        std::shared_ptr<ServerDocumentVideoStreams> streams(relay, relay->streams.get());
        // Stored as a weak pointer, so the table alone doesn't keep a relay alive.
        relays->insert(document.id(), streams);
        if (const auto& webrtc = owner->webRTCRelayConfig())
            streams->initWebRTCRelay(*webrtc);
        return streams;
    };
}

void ServerDocumentVideoAdapter::enableWebRTCRelay(KorrinServer& server, const WebRTCSignalingRelay::Config& config)
{
    // Stored before the check for documents, so relays made later get the configuration even if
    // there are no documents now.
    server.setWebRTCRelayConfig(config);
    if (!server.documents())
        return;
    for (const std::shared_ptr<ServerDocument>& document : server.documents()->documents()) {
        for (ServerDocumentSubscriber* subscriber : document->connections()) {
            const auto* connection = dynamic_cast<ServerDocumentConnection*>(subscriber);
            // Connections of one document share a relay, so a document with three such connections
            // gets the call below three times on the same object.
            if (connection && connection->videoStreams() && connection->videoStreams()->documentStreams())
                connection->videoStreams()->documentStreams()->initWebRTCRelay(config);
        }
    }
}

} // namespace Korrin
