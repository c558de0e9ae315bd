#pragma once

#include "video/rtc/Track.h"
#include "video/rtc/VideoDescription.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Korrin::Rtc {

// A WebRTC peer connection for one bundled video section: ICE as a full, controlling agent (libnice),
// DTLS-SRTP keyed from a certificate of its own, RTP and RTCP multiplexed on one component. Every
// operation may be called from any thread; the callbacks run on the connection's own network thread,
// never with a lock of the connection held, and may call back into it.
class PeerConnection
{
public:
    struct Configuration {
        // "stun:host[:port]" URLs; the first is used. A URL of another scheme or without a host throws
        // std::invalid_argument from the constructor.
        std::vector<std::string> iceServers;
        // The one local address to gather on; empty: every interface.
        std::string bindAddress;
    };

    enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };
    enum class DescriptionType { Offer, Answer };

    explicit PeerConnection(Configuration configuration);
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // A local track, announced in the local description.
    std::shared_ptr<Track> addTrack(VideoDescription description);
    // Gathers candidates and then reports the local offer.
    void setLocalDescription(DescriptionType type = DescriptionType::Offer);
    // Applies the peer's offer (a remote track is reported, then the local answer) or answer. A
    // description it cannot use throws std::invalid_argument with the reason.
    void setRemoteDescription(const std::string& sdp, DescriptionType type);
    void close();

    void onLocalDescription(std::function<void(const std::string& sdp, DescriptionType type)> callback);
    void onStateChange(std::function<void(State state)> callback);
    void onTrack(std::function<void(std::shared_ptr<Track> track)> callback);

    State state() const;
    std::string localDescription() const;
    // The local certificate's SHA-256 fingerprint.
    std::string fingerprint() const;

    class Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace Korrin::Rtc
