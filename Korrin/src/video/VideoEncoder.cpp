/*
 * Drives one FFmpeg codec context: the constructor configures and opens it, both format-specific
 * calls lead into encodePlanar, and the destructor frees it. A failed setup is kept as state and
 * not thrown: m_context stays null or m_open stays false, and later encodes return empty bytes.
 * Each encode points a temporary frame at the image's planes, sends it and asks for its packet at
 * once.
 */
#include "video/VideoEncoder.h"

#include "video/FFmpegLibrary.h"

#include "ferrow/Trace.h"
#include "ferrow/VideoImage.h"

namespace Korrin {

VideoEncoder::VideoEncoder(int width, int height, const Params& params)
    : m_width(width)
    , m_height(height)
{
    Ferrow::Trace::traceMsg("KorrinVideo", Ferrow::Trace::Debug, "VideoEncoder::VideoEncoder");
    const FFmpegLibrary* library = FFmpegLibrary::tryInstance("VideoEncoder");
    if (!library)
        return;
    const FFmpegLibrary& ff = *library;
    const AVCodec* codec = ff.avcodec_find_encoder_by_name(s_codecName);
    if (!codec) {
        Ferrow::Trace::error("Can't find %s encoder", s_codecName);
        return;
    }
    m_context = ff.avcodec_alloc_context3(codec);
    if (!m_context) {
        Ferrow::Trace::error("Failed to allocate encoder context for %s", s_codecName);
        return;
    }
    m_context->width = width;
    m_context->height = height;
    // The rate grows with the picture area, 16 bits a second for each pixel: 640x480 gives
    // 4,915,200. The casts come before the multiplication, so large sizes are multiplied in 64
    // bits and not in int.
    m_context->bit_rate = int64_t(width) * int64_t(height) * 16;
    m_context->time_base = AVRational{1, 25};
    m_context->max_b_frames = 1;
    m_context->gop_size = params.gopSize;
    m_context->pix_fmt = AV_PIX_FMT_YUV420P;

    AVDictionary* options = nullptr;
    ff.av_dict_set(&options, "rc_lookahead", "0", 0);
    // encodePlanar asks for a packet straight after each frame, so the encoder must not hold
    // frames back.
    ff.av_dict_set(&options, "lag-in-frames", "0", 0);
    ff.av_dict_set(&options, "deadline", "realtime", 0);
    // A failed open leaves the context allocated until the destructor, so m_open and not m_context
    // tells whether encoding is possible.
    if (ff.avcodec_open2(m_context, codec, &options) == 0)
        m_open = true;
    else
        Ferrow::Trace::error("Failed to open encoder for %s", s_codecName);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed after
    // success and failure alike.
    ff.av_dict_free(&options);
}

VideoEncoder::~VideoEncoder()
{
    Ferrow::Trace::traceMsg("KorrinVideo", Ferrow::Trace::Debug, "VideoEncoder::~VideoEncoder");
    // Null when FFmpeg could not be loaded.
    if (!m_context)
        return;
    const FFmpegLibrary& ff = FFmpegLibrary::instance();
    ff.avcodec_free_context(&m_context);
}

int64_t VideoEncoder::bitRate() const
{
    // After a failed open the context still exists, and this returns the computed rate, not 0.
    return m_context ? m_context->bit_rate : 0;
}

QByteArray VideoEncoder::encodeYUV420p(std::shared_ptr<Ferrow::VideoImage> image)
{
    return encodePlanar(image, AV_PIX_FMT_YUV420P);
}

QByteArray VideoEncoder::encodeYUV422p(std::shared_ptr<Ferrow::VideoImage> image)
{
    return encodePlanar(image, AV_PIX_FMT_YUV422P);
}

QByteArray VideoEncoder::encodePlanar(const std::shared_ptr<Ferrow::VideoImage>& image, int pixelFormat)
{
    // An unopened codec, or an image that is not the size it was opened for, would read the planes
    // out of bounds.
    if (!m_context || !m_open || !image)
        return {};
    if (image->width() != m_width || image->height() != m_height) {
        Ferrow::Trace::error("VideoEncoder::encodePlanar # Image of %dx%d for an encoder of %dx%d", image->width(),
                             image->height(), m_width, m_height);
        return {};
    }
    const FFmpegLibrary& ff = FFmpegLibrary::instance();
    AVFrame* frame = ff.av_frame_alloc();
    if (!frame)
        return {};
    frame->format = pixelFormat;
    frame->width = image->width();
    frame->height = image->height();
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    // The frame only borrows the planes: no buffer reference is set, so av_frame_free later
    // releases the frame and leaves the image's pixels alone.
    for (int i = 0; i < 3; ++i) {
        frame->data[i] = image->plane(i).data;
        frame->linesize[i] = image->plane(i).lineSize;
    }
    if (ff.avcodec_send_frame(m_context, frame) != 0)
        Ferrow::Trace::error("avcodec_send_frame have ruturned unexpected value");

    AVPacket* packet = ff.av_packet_alloc();
    if (!packet) {
        ff.av_frame_free(&frame);
        return {};
    }
    // A packet that was not filled keeps null data and size 0, so a failure here is logged and
    // ends in an empty result below.
    if (ff.avcodec_receive_packet(m_context, packet) != 0)
        Ferrow::Trace::error("avcodec_receive_packet have ruturned unexpected value");
    ff.av_frame_free(&frame);
    // Copied out before av_packet_free, which releases the encoder's bytes.
    QByteArray result(reinterpret_cast<const char*>(packet->data), packet->size);
    ff.av_packet_free(&packet);
    return result;
}

} // namespace Korrin
