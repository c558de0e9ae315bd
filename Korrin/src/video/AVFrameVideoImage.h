#pragma once

#include "ferrow/VideoImage.h"

#include <memory>

struct AVFrame;
struct AVFormatContext;

namespace Korrin {

// A decoded FFmpeg frame presented as a video image without copying its pixels: the image owns the
// frame, and with it a reference to the picture buffers, until it is destroyed. Immutable once made,
// so it may be shared between threads.
class AVFrameVideoImage : public Ferrow::VideoImage
{
public:
    // Takes ownership of frame; formatContext (may be empty) is kept alive with the image.
    AVFrameVideoImage(AVFrame* frame, std::shared_ptr<AVFormatContext> formatContext);
    ~AVFrameVideoImage() override;

    AVFrameVideoImage(const AVFrameVideoImage&) = delete;
    AVFrameVideoImage& operator=(const AVFrameVideoImage&) = delete;

    const AVFrame* frame() const { return m_frame; }

private:
    AVFrame* m_frame;
    std::shared_ptr<AVFormatContext> m_formatContext;
};

} // namespace Korrin
