#pragma once

#include "locking/Mutex.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Korrin {

class RelayWebSocket;

// The server's end of one document's WebRTC signalling: a WebSocket client of the media service that
// joins the canvas's room as "server-relay-<canvas id>", forwards each client's message 605 tagged
// with its connection id and document wire id, and hands what the service sends back to the two
// callables. start, relayToMedia and stop run on the main thread; the socket's events, and with them
// handleMediaMessage and the callables, on the relays' shared network thread. No reconnection.
class WebRTCSignalingRelay
{
public:
    struct Config {
        QByteArray mediaServiceUrl; // "ws://" or "wss://" address of the media service
        QByteArray canvasId;        // the document's id; empty in the server's settings
    };
    using SignalingResponseCallback =
        std::function<void(uint32_t connectionId, uint32_t documentWireId, const QByteArray& payload)>;
    // kind is empty when available is false.
    using ProducerCallback = std::function<void(const QByteArray& nodeId, const QByteArray& peerId,
                                                const QByteArray& producerId, const QByteArray& kind, bool available)>;

    WebRTCSignalingRelay(Config config, SignalingResponseCallback onSignalingResponse, ProducerCallback onProducer);
    ~WebRTCSignalingRelay();

    WebRTCSignalingRelay(const WebRTCSignalingRelay&) = delete;
    WebRTCSignalingRelay& operator=(const WebRTCSignalingRelay&) = delete;

    // Opens the connection in the background; false only for an empty media service URL.
    bool start();
    // Sends one client message to the service, or drops it with an error line when not connected.
    void relayToMedia(uint32_t connectionId, uint32_t documentWireId, const QByteArray& payload);
    // Dispatches one text message of the service.
    void handleMediaMessage(const QByteArray& text);
    bool isConnected() const { return m_connected; }
    // Clears the socket's handlers, closes and releases it.
    void stop();

    // "server-relay-" and the canvas id; empty for an empty canvas id.
    QByteArray peerId() const;
    // The address the socket opens: the query of the setting replaced by the peer id.
    QByteArray address() const;
    const Config& config() const { return m_config; }

private:
    Config m_config;
    SignalingResponseCallback m_onSignalingResponse;
    ProducerCallback m_onProducer;
    std::shared_ptr<RelayWebSocket> m_webSocket;
    Locking::Mutex m_sendMutex;
    std::atomic<bool> m_connected{false};
};

} // namespace Korrin
