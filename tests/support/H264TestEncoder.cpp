/*
 * Produces H.264 test video with FFmpeg and measures how well it survives decoding. The encoder
 * draws a picture computed from a frame index and returns its compressed bytes; the decoder
 * unpacks them and compares the result with the same formula. Both sides share patternLuma(), so
 * no reference pictures are stored, but the caller must pass the same index to both.
 */
#include "support/H264TestEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace TestSupport {

namespace {

// Turns every three-byte start code into the four-byte one that the packetizer splits at.
std::vector<uint8_t> withLongStartCodes(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(size + 16);
    for (size_t i = 0; i < size; ++i) {
        // The bytes 00 00 01 65 become 00 00 00 01 65. A code that already has a zero before it is
        // copied unchanged, so four-byte codes do not grow to five.
        if (i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (i == 0 || data[i - 1] != 0)) {
            out.insert(out.end(), {0, 0, 0, 1});
            i += 2;
            continue;
        }
        out.push_back(data[i]);
    }
    return out;
}

} // namespace

class H264TestEncoder::Impl
{
public:
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

H264TestEncoder::H264TestEncoder(int width, int height, int keyframeInterval)
    : d(std::make_unique<Impl>())
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw std::runtime_error("FFmpeg has no libx264 encoder");
    d->context = avcodec_alloc_context3(codec);
    d->context->width = width;
    d->context->height = height;
    d->context->pix_fmt = AV_PIX_FMT_YUV420P;
    // At 90000 ticks per second and 30 frames per second a frame lasts 3000 ticks, the step
    // encode() uses for its timestamps.
    d->context->time_base = AVRational{1, 90000};
    d->context->framerate = AVRational{30, 1};
    d->context->gop_size = keyframeInterval;
    // Without B-frames the packets leave in display order, and the zerolatency tuning below avoids
    // holding frames back for lookahead.
    d->context->max_b_frames = 0;
    d->context->bit_rate = 2000000;
    // These are options of the encoder itself and must be set before it is opened.
    av_opt_set(d->context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(d->context->priv_data, "tune", "zerolatency", 0);
    av_opt_set(d->context->priv_data, "profile", "baseline", 0);
    if (avcodec_open2(d->context, codec, nullptr) < 0)
        throw std::runtime_error("libx264 did not open");
    d->frame = av_frame_alloc();
    d->frame->format = AV_PIX_FMT_YUV420P;
    d->frame->width = width;
    d->frame->height = height;
    // Allocates the planes from the format and size set just above.
    av_frame_get_buffer(d->frame, 0);
    d->packet = av_packet_alloc();
}

H264TestEncoder::~H264TestEncoder()
{
    av_packet_free(&d->packet);
    av_frame_free(&d->frame);
    avcodec_free_context(&d->context);
}

uint8_t H264TestEncoder::patternLuma(int index, int x, int y)
{
    // Wraps at 256: index 1, x 10, y 9 gives 5 + 3 + 4 = 12. Each index adds 4, so pictures 64
    // indexes apart are identical.
    return uint8_t((x / 2 + y / 3 + index * 4) & 0xff);
}

std::vector<uint8_t> H264TestEncoder::encode(int index, bool keyframe)
{
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame its own copy in that case.
    av_frame_make_writable(d->frame);
    for (int y = 0; y < d->frame->height; ++y) {
        // Rows are linesize apart, which can be more than the width because of padding.
        uint8_t* row = d->frame->data[0] + y * d->frame->linesize[0];
        for (int x = 0; x < d->frame->width; ++x)
            row[x] = patternLuma(index, x, y);
    }
    // The two colour planes have half the width and height; 128 is neutral, so the picture is
    // grey.
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < d->frame->height / 2; ++y)
            std::fill_n(d->frame->data[plane] + y * d->frame->linesize[plane], d->frame->width / 2, uint8_t(128));
    }
    d->frame->pts = int64_t(index) * 3000;
    // The frame is reused, so the type has to be reset to NONE after a forced keyframe to leave
    // the choice to the encoder.
    d->frame->pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    std::vector<uint8_t> out;
    if (avcodec_send_frame(d->context, d->frame) < 0)
        return out;
    // One picture may give no packet or several; their bytes are joined in order. The result is
    // empty if the encoder refuses the frame or has nothing ready.
    while (avcodec_receive_packet(d->context, d->packet) == 0) {
        const auto unit = withLongStartCodes(d->packet->data, size_t(d->packet->size));
        out.insert(out.end(), unit.begin(), unit.end());
        av_packet_unref(d->packet);
    }
    return out;
}

class H264TestDecoder::Impl
{
public:
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

H264TestDecoder::H264TestDecoder()
    : d(std::make_unique<Impl>())
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    d->context = avcodec_alloc_context3(codec);
    // Frame threading would delay output by some pictures, while decode() expects the picture
    // right after its packet.
    d->context->thread_count = 1;
    if (!codec || avcodec_open2(d->context, codec, nullptr) < 0)
        throw std::runtime_error("FFmpeg's H.264 decoder did not open");
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
}

H264TestDecoder::~H264TestDecoder()
{
    av_packet_free(&d->packet);
    av_frame_free(&d->frame);
    avcodec_free_context(&d->context);
}

double H264TestDecoder::decode(const std::vector<uint8_t>& accessUnit, int index)
{
    // Allocates the zeroed padding behind the data that FFmpeg's decoders may read into.
    av_new_packet(d->packet, int(accessUnit.size()));
    std::copy(accessUnit.begin(), accessUnit.end(), d->packet->data);
    const int sent = avcodec_send_packet(d->context, d->packet);
    av_packet_unref(d->packet);
    // A mean difference cannot be negative, so -1 clearly means that no picture came out. The
    // stored width and height then keep their earlier values.
    if (sent < 0 || avcodec_receive_frame(d->context, d->frame) < 0)
        return -1;
    m_width = d->frame->width;
    m_height = d->frame->height;
    double sum = 0;
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* row = d->frame->data[0] + y * d->frame->linesize[0];
        for (int x = 0; x < m_width; ++x)
            sum += std::abs(int(row[x]) - int(H264TestEncoder::patternLuma(index, x, y)));
    }
    av_frame_unref(d->frame);
    // Mean brightness error per pixel: 0 for an exact match, 2 if each pixel is off by 2. The
    // colour planes are not compared.
    return sum / (double(m_width) * m_height);
}

} // namespace TestSupport
