#pragma once

#include "video/ServerDocumentVideoHost.h"
#include "video/WebRTCSignalingRelay.h"

#include <functional>
#include <memory>

namespace Futures {
class Executor;
}

namespace Korrin {

class KorrinServer;
class ServerDocument;
class ServerDocumentVideoStreams;

// A server document as its video relay sees it: its id, the video streams of its subscribed client
// connections in the order they joined, and the server's settings. Holds both weakly. Main thread.
class ServerDocumentVideoAdapter : public ServerDocumentVideoHost {
public:
    ServerDocumentVideoAdapter(const std::shared_ptr<ServerDocument>& document, const std::shared_ptr<KorrinServer>& server);

    QByteArray documentId() const override;
    std::vector<std::shared_ptr<ServerDocumentConnectionVideoStreams>> connectionVideoStreams() const override;
    const Settings& serverSettings() const override;

    // One relay per open document, shared by its document connections and made on first use; each
    // relay keeps its adapter. Main thread only.
    static std::function<std::shared_ptr<ServerDocumentVideoStreams>(ServerDocument&)>
    relayFactory(const std::shared_ptr<KorrinServer>& server);
    // Keeps the relay settings on the server, so that every video streams object made from now on gets
    // its signalling relay, and gives one to every object that exists now. Main thread only.
    static void enableWebRTCRelay(KorrinServer& server, const WebRTCSignalingRelay::Config& config);

private:
    std::weak_ptr<ServerDocument> m_document;
    std::weak_ptr<KorrinServer> m_server;
};

} // namespace Korrin
