/*
 * Links handlers into a chain and walks messages, descriptions and requests along it; the stage
 * methods do nothing here unless a subclass overrides them. The chain calls recurse from stage to
 * stage, and whether the recursion comes before or after the stage's own call sets the direction.
 * Each link is guarded by its own stage's mutex.
 */
#include "video/rtc/MediaHandler.h"

#include "locking/ScopedLock.h"

namespace Korrin::Rtc {

MediaHandler::~MediaHandler() = default;

void MediaHandler::media(const VideoDescription&) {}

void MediaHandler::incoming(MessageVector&, const MessageCallback&) {}

void MediaHandler::outgoing(MessageVector&, const MessageCallback&) {}

bool MediaHandler::requestKeyframe(const MessageCallback&)
{
    return false;
}

bool MediaHandler::requestBitrate(unsigned, const MessageCallback&)
{
    return false;
}

void MediaHandler::close(MessageVector&) {}

void MediaHandler::addToChain(std::shared_ptr<MediaHandler> handler)
{
    // The tail is found before its mutex is taken, as next() locks the same mutex on the way.
    const std::shared_ptr<MediaHandler> tail = last();
    Locking::ScopedLock lock(tail->m_nextMutex);
    tail->m_next = std::move(handler);
}

std::shared_ptr<MediaHandler> MediaHandler::next() const
{
    // The link is copied out, so the mutex is free again before the next stage is called.
    Locking::ScopedLock lock(m_nextMutex);
    return m_next;
}

std::shared_ptr<MediaHandler> MediaHandler::last()
{
    std::shared_ptr<MediaHandler> current = shared_from_this();
    while (auto following = current->next())
        current = std::move(following);
    return current;
}

void MediaHandler::mediaChain(const VideoDescription& description)
{
    media(description);
    if (auto following = next())
        following->mediaChain(description);
}

void MediaHandler::incomingChain(MessageVector& messages, const MessageCallback& send)
{
    // The tail sees incoming messages first.
    if (auto following = next())
        following->incomingChain(messages, send);
    incoming(messages, send);
}

void MediaHandler::outgoingChain(MessageVector& messages, const MessageCallback& send)
{
    outgoing(messages, send);
    if (auto following = next())
        following->outgoingChain(messages, send);
}

bool MediaHandler::requestKeyframeChain(const MessageCallback& send)
{
    const bool here = requestKeyframe(send);
    auto following = next();
    // This stage has asked already, so a true answer further down the chain does not keep it from
    // asking.
    return (following && following->requestKeyframeChain(send)) || here;
}

void MediaHandler::closeChain(MessageVector& messages, const MessageCallback& send)
{
    if (auto following = next())
        following->closeChain(messages, send);
    if (!messages.empty())
        incoming(messages, send);
    close(messages);
}

} // namespace Korrin::Rtc
