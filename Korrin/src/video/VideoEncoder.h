#pragma once

#include <QByteArray>

#include <memory>

struct AVCodecContext;

namespace Ferrow {
class VideoImage;
}

namespace Korrin {

// Turns planar YUV images into VP8 packets through FFmpeg's "libvpx" encoder, one packet per image
// with no look-ahead. Opened for one frame size; callers make a new encoder when the size changes.
// Used by one thread at a time. Never throws: a codec that failed to open encodes to empty packets.
class VideoEncoder
{
public:
    struct Params
    {
        int gopSize = 20; // the largest distance between two key frames
    };

    static constexpr const char* s_codecName = "libvpx";

    VideoEncoder(int width, int height, const Params& params);
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    // False when the codec was not found, not allocated or not opened.
    bool isOpen() const { return m_open; }
    // The bit rate the codec was opened with, 0 without a context.
    int64_t bitRate() const;

    // The VP8 packet of the image read as planar 4:2:0; empty on failure.
    QByteArray encodeYUV420p(std::shared_ptr<Ferrow::VideoImage> image);
    // The same with the image read as planar 4:2:2.
    QByteArray encodeYUV422p(std::shared_ptr<Ferrow::VideoImage> image);
    // pixelFormat is an FFmpeg AVPixelFormat value.
    QByteArray encodePlanar(const std::shared_ptr<Ferrow::VideoImage>& image, int pixelFormat);

private:
    int m_width;
    int m_height;
    AVCodecContext* m_context = nullptr;
    bool m_open = false;
};

} // namespace Korrin
