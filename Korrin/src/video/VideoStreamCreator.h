#pragma once

#include "ferrow/NotCopyable.h"
#include "futures/Future.h"

#include <QByteArray>

#include <memory>

namespace Ferrow {
class VideoImage;
}

namespace Korrin {

class VideoStreamException;

// A source of video frames produced on request: a local video source that a client streams, or a
// receiver of a remote stream.
class VideoStreamCreator : Patterns::NotCopyable
{
public:
    virtual ~VideoStreamCreator();

    // True when the source can deliver frames.
    virtual bool start() = 0;
    // The next frame; the future may fail with a standard exception.
    virtual Futures::Future<std::shared_ptr<Ferrow::VideoImage>> produceFrame() = 0;
    // Ends the source; a pending frame future fails.
    virtual void stop() = 0;
    virtual void stopWithException(const VideoStreamException& exception) = 0;
    // Shown for the stream; sent when a local source starts streaming.
    virtual QByteArray displayName() const = 0;
};

} // namespace Korrin
