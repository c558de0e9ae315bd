#pragma once

#include "locking/Mutex.h"
#include "video/VideoStreamCreator.h"

#include "futures/Promise.h"

#include <cstdint>
#include <memory>

namespace Korrin {

class VideoStreamHandler;

// The frame source over a remote stream: each produceFrame() sends one frame request for the node
// and returns a future that the next decoded frame fulfils. At most one request is pending; a newer
// one cancels it. produceFrame, stop and the exception calls run on the connection's thread,
// feedFrame on the video executor; the pending request is guarded by a mutex.
class VideoStreamReceiver : public VideoStreamCreator
{
public:
    using Frame = std::shared_ptr<Ferrow::VideoImage>;

    // Keeps only a weak reference to the handler.
    VideoStreamReceiver(const std::shared_ptr<VideoStreamHandler>& handler, uint32_t documentWireId,
                        const QByteArray& nodeId, const QByteArray& displayName);
    ~VideoStreamReceiver() override;

    bool start() override;
    Futures::Future<Frame> produceFrame() override;
    void stop() override;
    void stopWithException(const VideoStreamException& exception) override;
    QByteArray displayName() const override { return m_displayName; }

    // A decoded frame: fulfils whichever request is pending.
    void feedFrame(const Frame& image);
    // A warning answering the current request fails it with the warning's text.
    void handleException(const VideoStreamException& exception);

    uint32_t requestCounter() const;

private:
    std::shared_ptr<Futures::Promise<Frame>> takePending();

    mutable Locking::Mutex m_mutex;
    bool m_started LOCKING_GUARDED_BY(m_mutex) = false;
    std::shared_ptr<Futures::Promise<Frame>> m_pending LOCKING_GUARDED_BY(m_mutex);
    std::weak_ptr<VideoStreamHandler> m_handler;
    uint32_t m_documentWireId;
    QByteArray m_nodeId;
    QByteArray m_displayName;
    uint32_t m_requestCounter = 0;
};

} // namespace Korrin
