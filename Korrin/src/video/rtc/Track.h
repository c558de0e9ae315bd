#pragma once

#include "locking/Mutex.h"
#include "locking/RecursiveMutex.h"
#include "video/rtc/MediaHandler.h"
#include "video/rtc/VideoDescription.h"

#include <functional>
#include <memory>

namespace Korrin::Rtc {

class TrackTransport;

// One video media section of a peer connection and its media chain. Frames sent pass the chain from its
// head (a packetizer) and go out as the packets it makes; packets received pass it from its tail, and the
// frames that come out of the head (a depacketizer) reach the frame callback. The chain runs under the
// track's lock, one batch at a time; the frame callback is called after the lock is released.
class Track : public std::enable_shared_from_this<Track>
{
public:
    using FrameCallback = std::function<void(std::vector<uint8_t> frame, FrameInfo info)>;

    Track(VideoDescription description, std::weak_ptr<TrackTransport> transport);

    const VideoDescription& description() const { return m_description; }
    const std::string& mid() const { return m_description.mid(); }

    void setMediaHandler(std::shared_ptr<MediaHandler> handler);
    std::shared_ptr<MediaHandler> mediaHandler() const;
    void onFrame(FrameCallback callback);

    // True once the transport is connected and until it closes.
    bool isOpen() const;
    // Sends one frame through the chain; false when the track is not open.
    bool sendFrame(std::vector<uint8_t> frame, FrameInfo info);
    // A decrypted RTP (Binary) or RTCP (Control) packet from the peer; dropped once the track is closed.
    void receive(MessagePtr message);
    // Nothing more arrives: the chain gives out what it still holds, whose frames reach the frame callback,
    // and later packets are dropped. Only the first call does anything.
    void close();

private:
    void sendOut(const MessagePtr& message) const;
    void deliver(MessageVector& frames);

    const VideoDescription m_description;
    const std::weak_ptr<TrackTransport> m_transport;
    mutable Locking::RecursiveMutex m_chainMutex; // a PLI callback may send a frame from inside the chain
    std::shared_ptr<MediaHandler> m_handler LOCKING_GUARDED_BY(m_chainMutex);
    bool m_closed LOCKING_GUARDED_BY(m_chainMutex) = false; // under m_chainMutex
    mutable Locking::Mutex m_callbackMutex;
    FrameCallback m_onFrame LOCKING_GUARDED_BY(m_callbackMutex);
};

} // namespace Korrin::Rtc
