#include "video/VideoDecoder.h"

#include "video/AVFrameVideoImage.h"
#include "video/FFmpegLibrary.h"

#include "ferrow/Trace.h"

#include <cstring>

namespace Korrin {

namespace {

// A VP8 key frame names its size in its first ten bytes: a 3-byte frame tag whose lowest bit is 0,
// the start code 9d 01 2a, then 14-bit width and height. Zero when the bytes are no key frame.
struct KeyFrameSize
{
    unsigned width = 0;
    unsigned height = 0;
};

KeyFrameSize keyFrameSize(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (bytes.size() < 10 || (b[0] & 1) != 0 || b[3] != 0x9d || b[4] != 0x01 || b[5] != 0x2a)
        return {};
    return {(b[6] | unsigned(b[7]) << 8) & 0x3fffu, (b[8] | unsigned(b[9]) << 8) & 0x3fffu};
}

} // namespace

VideoDecoder::VideoDecoder()
{
    Ferrow::Trace::traceMsg("KorrinVideo", Ferrow::Trace::Debug, "VideoDecoder::VideoDecoder");
    const FFmpegLibrary* library = FFmpegLibrary::tryInstance("VideoDecoder");
    if (!library)
        return;
    const FFmpegLibrary& ff = *library;
    m_frame = ff.av_frame_alloc();
    const AVCodec* codec = ff.avcodec_find_decoder_by_name(s_codecName);
    if (!codec) {
        Ferrow::Trace::error("Can't find %s decoder", s_codecName);
        return;
    }
    m_context = ff.avcodec_alloc_context3(codec);
    if (!m_context) {
        Ferrow::Trace::error("Failed to allocated decoder context for %s", s_codecName);
        return;
    }
    if (ff.avcodec_open2(m_context, codec, nullptr) != 0)
        Ferrow::Trace::error("Failed to open decoder for %s", s_codecName);
}

VideoDecoder::~VideoDecoder()
{
    Ferrow::Trace::traceMsg("KorrinVideo", Ferrow::Trace::Debug, "VideoDecoder::~VideoDecoder");
    // Both are null when FFmpeg could not be loaded.
    if (!m_frame && !m_context)
        return;
    const FFmpegLibrary& ff = FFmpegLibrary::instance();
    ff.av_frame_free(&m_frame);
    ff.avcodec_free_context(&m_context);
}

std::shared_ptr<Ferrow::VideoImage> VideoDecoder::decodeYUV420p(const QByteArray& bytes)
{
    if (!m_context || !m_frame) {
        Ferrow::Trace::error("Decoder is not opened");
        return nullptr;
    }
    // An empty packet would put the codec into draining, after which it decodes nothing more.
    if (bytes.isEmpty()) {
        Ferrow::Trace::error("VideoDecoder::decodeYUV420p # Empty packet");
        return nullptr;
    }
    // A few bytes could otherwise make the codec allocate and decode a picture of up to 16383x16383.
    const KeyFrameSize size = keyFrameSize(bytes);
    if (size.width > kMaxFrameSide || size.height > kMaxFrameSide) {
        Ferrow::Trace::error("VideoDecoder::decodeYUV420p # Frame of %ux%u is over the limit of %ux%u", size.width,
                             size.height, kMaxFrameSide, kMaxFrameSide);
        return nullptr;
    }
    const FFmpegLibrary& ff = FFmpegLibrary::instance();
    // The codec may read past the end of its input: the packet gets its own copy with the zeroed
    // padding that FFmpeg asks for.
    AVPacket* packet = ff.av_packet_alloc();
    if (!packet || ff.av_new_packet(packet, int(bytes.size())) != 0) {
        ff.av_packet_free(&packet);
        Ferrow::Trace::error("Failed to allocate packet");
        return nullptr;
    }
    std::memcpy(packet->data, bytes.constData(), size_t(bytes.size()));
    const int sent = ff.avcodec_send_packet(m_context, packet);
    ff.av_packet_free(&packet);
    if (sent != 0) {
        Ferrow::Trace::error("avcodec_send_packet failed");
        return nullptr;
    }
    if (ff.avcodec_receive_frame(m_context, m_frame) != 0) {
        Ferrow::Trace::error("avcodec_receive_frame failed");
        return nullptr;
    }
    AVFrame* clone = ff.av_frame_clone(m_frame);
    ff.av_frame_unref(m_frame);
    if (!clone) {
        Ferrow::Trace::error("avcodec_receive_frame failed");
        return nullptr;
    }
    return std::make_shared<AVFrameVideoImage>(clone, nullptr);
}

} // namespace Korrin
