#pragma once

#include "video/VideoStreamCreator.h"
#include "video/VideoStreamException.h"

#include "support/SyntheticVideo.h"

#include "futures/Promise.h"

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace VideoPeers {

// A local camera: every frame is the moving test pattern (frame n for the n-th request), none when
// told so, or held unanswered when told to hold. Runs on the connection's thread.
class PatternSource : public Korrin::VideoStreamCreator
{
public:
    using Frame = std::shared_ptr<Ferrow::VideoImage>;

    PatternSource(int width, int height)
        : m_width(width)
        , m_height(height)
    {
    }
    bool start() override
    {
        started = true;
        return true;
    }
    Futures::Future<Frame> produceFrame() override
    {
        if (holdFrames) {
            held.push_back(std::make_shared<Futures::Promise<Frame>>());
            return held.back()->getFuture();
        }
        if (produceNothing)
            return Futures::makeFuture<Frame>(Frame());
        return Futures::makeFuture<Frame>(TestSupport::makePatternImage(m_width, m_height, frames++));
    }
    void stop() override { stopped = true; }
    void stopWithException(const Korrin::VideoStreamException& exception) override
    {
        stoppedWith = exception.message();
    }
    QByteArray displayName() const override { return "Pattern camera"; }

    std::atomic<int> frames{0};
    bool started = false;
    bool stopped = false;
    bool produceNothing = false;
    bool holdFrames = false;
    std::vector<std::shared_ptr<Futures::Promise<Frame>>> held;
    QString stoppedWith;

private:
    int m_width;
    int m_height;
};

} // namespace VideoPeers
