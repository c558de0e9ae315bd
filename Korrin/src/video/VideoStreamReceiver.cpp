/*
 * Turns decoded frames, which arrive on their own, into answers to numbered requests. produceFrame
 * stores a promise and sends the request; feedFrame, stop and handleException each try to take
 * that promise. Whoever moves m_pending out under the mutex completes it, so no promise is
 * completed twice. Completion happens after the mutex is released, because a continuation may run
 * inline and call back in.
 */
#include "video/VideoStreamReceiver.h"

#include "locking/ScopedLock.h"
#include "video/VideoStreamException.h"
#include "video/VideoStreamHandler.h"

#include "ferrow/Trace.h"
#include "ferrow/VideoImage.h"

#include <stdexcept>

namespace Korrin {

VideoStreamReceiver::VideoStreamReceiver(const std::shared_ptr<VideoStreamHandler>& handler, uint32_t documentWireId,
                                         const QByteArray& nodeId, const QByteArray& displayName)
    : m_handler(handler)
    , m_documentWireId(documentWireId)
    , m_nodeId(nodeId)
    , m_displayName(displayName)
{
}

VideoStreamReceiver::~VideoStreamReceiver()
{
    stop();
}

bool VideoStreamReceiver::start()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_started)
        return true;
    // Refused when the handler is gone, since no request could be sent. A repeated start has
    // already returned true before this test.
    if (m_handler.expired())
        return false;
    m_started = true;
    return true;
}

std::shared_ptr<Futures::Promise<VideoStreamReceiver::Frame>> VideoStreamReceiver::takePending()
{
    Locking::ScopedLock lock(m_mutex);
    // The move leaves m_pending null, so a second taker gets null and completes nothing.
    return std::move(m_pending);
}

Futures::Future<VideoStreamReceiver::Frame> VideoStreamReceiver::produceFrame()
{
    const auto handler = m_handler.lock();
    // Without a handler the future is already fulfilled with a null frame, so callers have to test
    // the frame as well as the exception.
    if (!handler)
        return Futures::makeFuture<Frame>(Frame());
    // Failed outside the lock: the consumer's continuation may run inline and ask again.
    if (auto earlier = takePending())
        earlier->setException(std::runtime_error("Request canceled"));
    auto promise = std::make_shared<Futures::Promise<Frame>>();
    auto future = promise->getFuture();
    uint32_t number = 0;
    {
        Locking::ScopedLock lock(m_mutex);
        m_pending = promise;
        // Counted under the lock that stores the promise, so the number and the pending request
        // belong together. The first request is number 1.
        number = ++m_requestCounter;
    }
    handler->sendVideoStreamRequestFrame(m_documentWireId, m_nodeId, number);
    return future;
}

void VideoStreamReceiver::feedFrame(const Frame& image)
{
    std::shared_ptr<Futures::Promise<Frame>> pending;
    {
        Locking::ScopedLock lock(m_mutex);
        if (!m_started) {
            Ferrow::Trace::warning("VideoStreamReceiver # feedFrame Received a frame for the stopped video receiver "
                                   "documentWireId %u nodeId %s",
                                   m_documentWireId, m_nodeId.constData());
            return;
        }
        pending = std::move(m_pending);
    }
    if (pending)
        pending->setValue(image);
}

void VideoStreamReceiver::stop()
{
    std::shared_ptr<Futures::Promise<Frame>> pending;
    {
        Locking::ScopedLock lock(m_mutex);
        if (!m_started)
            return;
        pending = std::move(m_pending);
    }
    if (pending)
        pending->setException(std::runtime_error("Stream stopped"));
}

void VideoStreamReceiver::stopWithException(const VideoStreamException& exception)
{
    Ferrow::Trace::error("VideoStreamReceiver # stopWithException %s documentWireId %u nodeWireId %s",
                         exception.message().toUtf8().constData(), m_documentWireId, m_nodeId.constData());
    stop();
}

void VideoStreamReceiver::handleException(const VideoStreamException& exception)
{
    std::shared_ptr<Futures::Promise<Frame>> pending;
    {
        Locking::ScopedLock lock(m_mutex);
        // Only the newest request can be failed: once request 5 has replaced request 4, a warning
        // with code 4 is ignored and the promise of 5 stays pending.
        if (exception.code() != m_requestCounter)
            return;
        pending = std::move(m_pending);
    }
    if (pending)
        pending->setException(std::runtime_error(exception.message().toStdString()));
}

uint32_t VideoStreamReceiver::requestCounter() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_requestCounter;
}

} // namespace Korrin
