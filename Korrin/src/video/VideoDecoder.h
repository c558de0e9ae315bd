#pragma once

#include <QByteArray>

#include <memory>

struct AVCodecContext;
struct AVFrame;

namespace Ferrow {
class VideoImage;
}

namespace Korrin {

// Turns VP8 packets back into images through FFmpeg's "libvpx" decoder. Used by one thread at a
// time. Never throws: a packet that does not decode, or a codec that failed to open, gives no image.
class VideoDecoder
{
public:
    static constexpr const char* s_codecName = "libvpx";
    // Key frames wider or higher than this are refused before they reach the codec (4096 covers 4K).
    static constexpr unsigned kMaxFrameSide = 4096;

    VideoDecoder();
    virtual ~VideoDecoder();

    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // The decoded picture of one packet, sharing the codec's buffers (an AVFrameVideoImage), or null.
    std::shared_ptr<Ferrow::VideoImage> decodeYUV420p(const QByteArray& packet);

private:
    AVFrame* m_frame = nullptr;
    AVCodecContext* m_context = nullptr;
};

} // namespace Korrin
