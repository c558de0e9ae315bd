#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Korrin {

class MediaSoupRpcClientInterface;

// Publishes the live H.264 video of one canvas node as one producer on the media service, over WebRTC.
// The negotiation runs in the media service's own requests: join the room, create a send transport,
// offer one send-only track, connect the transport with the offer's fingerprints, produce with the
// offer's RTP parameters, and apply the answer built from the service's transport parameters. Must be
// owned by a shared pointer; every operation may be called from any thread. Replies arrive on the RPC
// client's network thread, peer-connection events on the peer layer's.
class WebRTCProducer : public std::enable_shared_from_this<WebRTCProducer>
{
public:
    struct Config {
        QByteArray nodeId;
        std::string canvasId;
        std::string peerId;
        std::vector<std::string> iceServers{"stun:stun.l.google.com:19302"};
        int32_t bitrateKbps = 2000;
        // The one local address ICE gathers on; empty: every interface.
        std::string bindAddress;
    };

    enum class State { Idle, Connecting, Connected, Disconnected, Failed, Closed };

    // Throws std::invalid_argument for a null RPC client.
    WebRTCProducer(Config config, std::shared_ptr<MediaSoupRpcClientInterface> rpc);
    ~WebRTCProducer();
    WebRTCProducer(const WebRTCProducer&) = delete;
    WebRTCProducer& operator=(const WebRTCProducer&) = delete;

    void start();
    void stop();
    // One access unit, its NAL units each behind 00 00 00 01, at an RTP timestamp of the 90 kHz clock.
    // Dropped unless connected.
    void pushFrame(const QByteArray& frame, uint32_t rtpTimestamp);

    bool isActive() const;
    QByteArray nodeId() const;
    State state() const;
    std::string producerId() const;
    std::string currentProducersJson() const;
    std::string routerRtpCapabilitiesJson() const;

    void setOnStateChanged(std::function<void(State)> callback);
    void setOnKeyframeRequested(std::function<void()> callback);

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace Korrin
