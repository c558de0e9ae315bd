#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Korrin {

class MediaSoupRpcClientInterface;

// Receives the H.264 video of one remote producer from the media service over WebRTC and hands every
// frame to the application with its RTP timestamp. The negotiation runs the producer's the other way
// round: create a receive transport, consume the producer, answer the offer built from the service's
// parameters, connect the transport with the answer's fingerprints, and resume the consumer. Must be
// owned by a shared pointer; every operation may be called from any thread. Frames arrive on the peer
// layer's network thread.
class WebRTCConsumer : public std::enable_shared_from_this<WebRTCConsumer>
{
public:
    struct Config {
        QByteArray nodeId;
        std::string canvasId;
        std::string peerId;
        std::string producerId;
        std::string routerRtpCapabilitiesJson;
        std::vector<std::string> iceServers{"stun:stun.l.google.com:19302"};
        // The one local address ICE gathers on; empty: every interface.
        std::string bindAddress;
    };

    enum class State { Idle, Connecting, Connected, Disconnected, Failed, Closed };
    using FrameCallback = std::function<void(const QByteArray& frame, uint32_t rtpTimestamp)>;

    // Throws std::invalid_argument for a null RPC client.
    WebRTCConsumer(Config config, std::shared_ptr<MediaSoupRpcClientInterface> rpc);
    ~WebRTCConsumer();
    WebRTCConsumer(const WebRTCConsumer&) = delete;
    WebRTCConsumer& operator=(const WebRTCConsumer&) = delete;

    void start();
    void stop();

    bool isActive() const;
    QByteArray nodeId() const;
    State state() const;
    std::string consumerId() const;

    void setOnStateChanged(std::function<void(State)> callback);
    void setOnFrame(FrameCallback callback);
    // Hands bytes to the frame callback as if they had been received.
    void testInjectEncodedFrame(const uint8_t* data, uint64_t size, uint32_t rtpTimestamp);

    // Joins the room as a consumer and reports the router's RTP capabilities as JSON text, or an error.
    static void requestRouterRtpCapabilities(
        const std::shared_ptr<MediaSoupRpcClientInterface>& rpc, const std::string& canvasId, const std::string& peerId,
        std::function<void(const std::string& capabilitiesJson, const std::string& error)> callback);

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace Korrin
