/*
 * Wraps an FFmpeg frame as a three-plane image by pointing at its buffers, and frees the frame on
 * destruction.
 */
#include "video/AVFrameVideoImage.h"

#include "video/FFmpegLibrary.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Korrin {

AVFrameVideoImage::AVFrameVideoImage(AVFrame* frame, std::shared_ptr<AVFormatContext> formatContext)
    : m_frame(frame)
    , m_formatContext(std::move(formatContext))
{
    const bool planar422 = frame->format == AV_PIX_FMT_YUV422P || frame->format == AV_PIX_FMT_YUVJ422P;
    // The chroma stride is doubled for 4:2:2: a linesize of 480 is passed on as 960, so successive
    // rows of the plane lie two stored rows apart.
    const int chromaFactor = planar422 ? 2 : 1;
    setPlane(0, {frame->data[0], frame->linesize[0], PLANE_Y});
    setPlane(1, {frame->data[1], frame->linesize[1] * chromaFactor, PLANE_U});
    setPlane(2, {frame->data[2], frame->linesize[2] * chromaFactor, PLANE_V});
    setPlane(3, {nullptr, 0, PLANE_NONE});
    setFormat(planar422 ? FORMAT_YUV422P : FORMAT_YUV420P);
    setSize(frame->width, frame->height);
}

AVFrameVideoImage::~AVFrameVideoImage()
{
    // A frame exists only once FFmpeg is loaded.
    if (m_frame)
        FFmpegLibrary::instance().av_frame_free(&m_frame);
    m_formatContext.reset();
}

} // namespace Korrin
