/*
 * Passes messages between a transport, a media handler chain and a frame callback. Sending,
 * receiving and closing each put their messages in a list, run the handler over it, then send or
 * deliver what the list holds. One lock covers the handler and the closed flag, another the
 * callback. The transport is held weakly, so each use locks it first, and one that is gone counts
 * as not open.
 */
#include "video/rtc/Track.h"

#include "locking/ScopedLock.h"
#include "video/rtc/TrackTransport.h"

namespace Korrin::Rtc {

Track::Track(VideoDescription description, std::weak_ptr<TrackTransport> transport)
    : m_description(std::move(description))
    , m_transport(std::move(transport))
{
}

void Track::setMediaHandler(std::shared_ptr<MediaHandler> handler)
{
    Locking::ScopedLock lock(m_chainMutex);
    m_handler = std::move(handler);
    // A null handler removes the chain: messages then pass unchanged.
    if (m_handler)
        m_handler->mediaChain(m_description);
}

std::shared_ptr<MediaHandler> Track::mediaHandler() const
{
    Locking::ScopedLock lock(m_chainMutex);
    return m_handler;
}

void Track::onFrame(FrameCallback callback)
{
    Locking::ScopedLock lock(m_callbackMutex);
    m_onFrame = std::move(callback);
}

bool Track::isOpen() const
{
    const auto transport = m_transport.lock();
    return transport && transport->isOpen();
}

void Track::sendOut(const MessagePtr& message) const
{
    const auto transport = m_transport.lock();
    if (!transport || !message)
        return;
    if (message->type == Message::Type::Control)
        transport->sendRtcp(message->data);
    else
        transport->sendRtp(message->data);
}

bool Track::sendFrame(std::vector<uint8_t> frame, FrameInfo info)
{
    if (!isOpen())
        return false;
    MessageVector messages{std::make_shared<Message>(std::move(frame), Message::Type::Binary, info)};
    const MessageCallback send = [this](MessagePtr message) { sendOut(message); };
    {
        Locking::ScopedLock lock(m_chainMutex);
        if (m_handler)
            m_handler->outgoingChain(messages, send);
        // Sent before the chain lock is released, so packets of two concurrent calls do not mix.
        for (const MessagePtr& message : messages)
            sendOut(message);
    }
    return true;
}

void Track::receive(MessagePtr message)
{
    MessageVector messages{std::move(message)};
    const MessageCallback send = [this](MessagePtr out) { sendOut(out); };
    {
        Locking::ScopedLock lock(m_chainMutex);
        // Checked under the lock that close() sets it under, so no packet enters the chain after
        // closeChain().
        if (m_closed)
            return;
        if (m_handler)
            m_handler->incomingChain(messages, send);
    }
    deliver(messages);
}

void Track::close()
{
    MessageVector frames;
    const MessageCallback send = [this](MessagePtr out) { sendOut(out); };
    {
        Locking::ScopedLock lock(m_chainMutex);
        if (m_closed)
            return;
        // Set before the chain runs: the mutex is recursive, and a close() from inside the chain
        // must return here.
        m_closed = true;
        if (m_handler)
            m_handler->closeChain(frames, send);
    }
    deliver(frames);
}

void Track::deliver(MessageVector& frames)
{
    FrameCallback callback;
    {
        Locking::ScopedLock lock(m_callbackMutex);
        // Copied so that the callback runs unlocked and may itself call onFrame().
        callback = m_onFrame;
    }
    if (!callback)
        return;
    for (MessagePtr& frame : frames) {
        // Control messages and data without frame info are not frames and are dropped here.
        if (frame && frame->type == Message::Type::Binary && frame->frameInfo)
            callback(std::move(frame->data), *frame->frameInfo);
    }
}

} // namespace Korrin::Rtc
