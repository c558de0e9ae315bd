#pragma once

#include "locking/Mutex.h"
#include "video/rtc/Message.h"

#include <memory>

namespace Korrin::Rtc {

class VideoDescription;

// One stage of a track's media chain. Outgoing messages pass the chain from its head to its tail,
// incoming ones from the tail to the head; each stage may change, drop or add messages, and may send
// packets straight out through the send function (a retransmission, a report).
class MediaHandler : public std::enable_shared_from_this<MediaHandler>
{
public:
    virtual ~MediaHandler();

    virtual void media(const VideoDescription& description);
    virtual void incoming(MessageVector& messages, const MessageCallback& send);
    virtual void outgoing(MessageVector& messages, const MessageCallback& send);
    // Asks the sender for a key frame; true when this stage did.
    virtual bool requestKeyframe(const MessageCallback& send);
    virtual bool requestBitrate(unsigned bitrate, const MessageCallback& send);
    // The track closes: adds what this stage still holds that can go on (incoming frames or packets) to
    // the messages, and takes nothing more afterwards.
    virtual void close(MessageVector& messages);

    // Appends a stage at the tail of the chain that starts here.
    void addToChain(std::shared_ptr<MediaHandler> handler);
    std::shared_ptr<MediaHandler> next() const;
    std::shared_ptr<MediaHandler> last();

    void mediaChain(const VideoDescription& description);
    void incomingChain(MessageVector& messages, const MessageCallback& send);
    void outgoingChain(MessageVector& messages, const MessageCallback& send);
    bool requestKeyframeChain(const MessageCallback& send);
    // Closes the stages in the incoming order, the tail first; what one gives out passes the stages nearer
    // the head as received messages do before they close in turn.
    void closeChain(MessageVector& messages, const MessageCallback& send);

private:
    mutable Locking::Mutex m_nextMutex;
    std::shared_ptr<MediaHandler> m_next LOCKING_GUARDED_BY(m_nextMutex);
};

} // namespace Korrin::Rtc
