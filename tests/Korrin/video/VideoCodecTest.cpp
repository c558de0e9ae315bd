/*
 * Sends synthetic YUV420p pictures through VideoEncoder and VideoDecoder and checks picture error,
 * bit rate, image layout and the handling of bad input. VP8 is lossy, so pictures are compared by
 * mean absolute difference against a limit. Both classes keep state between frames: tests share
 * one decoder where packets build on each other and make a new one where a packet must stand
 * alone.
 */
#include "video/AVFrameVideoImage.h"
#include "video/VideoDecoder.h"
#include "video/VideoEncoder.h"

#include "support/SyntheticVideo.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Korrin;
using TestSupport::makePatternImage;
using TestSupport::meanAbsoluteDifference;

// VP8 at the bit rate the encoder chooses keeps a smooth pattern within a few levels per pixel.
constexpr double kLumaTolerance = 4.0;
constexpr double kChromaTolerance = 3.0;

TEST(VideoCodec, PatternSurvivesEncodeAndDecodeWithinCodecTolerance)
{
    // With key frames at most 20 frames apart, the 30 frames below span more than one group and so
    // cover key frames, predicted frames and the change from one group to the next.
    VideoEncoder encoder(320, 240, VideoEncoder::Params{20});
    ASSERT_TRUE(encoder.isOpen());
    VideoDecoder decoder;
    for (int frame = 0; frame < 30; ++frame) {
        const auto source = makePatternImage(320, 240, frame);
        const QByteArray packet = encoder.encodeYUV420p(source);
        // Each picture must yield its packet at once; an encoder that held frames back for
        // look-ahead would fail here on the first one.
        ASSERT_FALSE(packet.isEmpty()) << frame;
        const auto decoded = decoder.decodeYUV420p(packet);
        ASSERT_TRUE(decoded) << frame;
        ASSERT_EQ(decoded->width(), 320);
        ASSERT_EQ(decoded->height(), 240);
        const auto difference = meanAbsoluteDifference(*source, *decoded);
        EXPECT_LT(difference.luma, kLumaTolerance) << frame;
        EXPECT_LT(difference.chroma, kChromaTolerance) << frame;
    }
}

TEST(VideoCodec, BitRateFollowsTheFrameSize)
{
    // The rate is 16 bits for each pixel: 640 * 480 * 16 = 4915200, and 1280 * 720 * 16 =
    // 14745600.
    EXPECT_EQ(VideoEncoder(640, 480, VideoEncoder::Params{1}).bitRate(), 4915200);
    EXPECT_EQ(VideoEncoder(1280, 720, VideoEncoder::Params{1}).bitRate(), 14745600);
}

TEST(VideoCodec, WithGopSizeOneEveryPacketDecodesAlone)
{
    VideoEncoder encoder(160, 120, VideoEncoder::Params{1});
    std::vector<QByteArray> packets;
    for (int frame = 0; frame < 6; ++frame)
        packets.push_back(encoder.encodeYUV420p(makePatternImage(160, 120, frame)));
    for (size_t i = 0; i < packets.size(); ++i) {
        // Without earlier frames a predicted packet could not be decoded, so success here means
        // that each packet is a key frame.
        VideoDecoder fresh;
        const auto decoded = fresh.decodeYUV420p(packets[i]);
        ASSERT_TRUE(decoded) << i;
        EXPECT_LT(meanAbsoluteDifference(*makePatternImage(160, 120, int(i)), *decoded).luma, kLumaTolerance) << i;
    }
}

TEST(VideoCodec, DecodedFrameIsAThreePlane420Image)
{
    VideoEncoder encoder(64, 48, VideoEncoder::Params{1});
    VideoDecoder decoder;
    const auto image = decoder.decodeYUV420p(encoder.encodeYUV420p(makePatternImage(64, 48, 0)));
    ASSERT_TRUE(image);
    const auto* frameImage = dynamic_cast<const AVFrameVideoImage*>(image.get());
    ASSERT_NE(frameImage, nullptr);
    EXPECT_EQ(image->format(), Ferrow::VideoImage::FORMAT_YUV420P);
    EXPECT_EQ(image->plane(0).type, Ferrow::VideoImage::PLANE_Y);
    EXPECT_EQ(image->plane(1).type, Ferrow::VideoImage::PLANE_U);
    EXPECT_EQ(image->plane(2).type, Ferrow::VideoImage::PLANE_V);
    EXPECT_EQ(image->plane(3).type, Ferrow::VideoImage::PLANE_NONE);
    EXPECT_EQ(image->plane(3).data, nullptr);
    // A row may be padded beyond the picture width, hence at least and not equal. Chroma is halved
    // in 4:2:0, so 64 luma samples go with 32 in each chroma plane.
    EXPECT_GE(image->plane(0).lineSize, 64);
    EXPECT_GE(image->plane(1).lineSize, 32);
    EXPECT_EQ(image->plane(1).lineSize, image->plane(2).lineSize);
}

TEST(VideoCodec, DecodedImageOutlivesItsDecoder)
{
    // Declared outside the block so that encoder and decoder are destroyed before the pixels are
    // read. The image has to keep its own hold on the buffer.
    std::shared_ptr<Ferrow::VideoImage> image;
    {
        VideoEncoder encoder(64, 48, VideoEncoder::Params{1});
        VideoDecoder decoder;
        image = decoder.decodeYUV420p(encoder.encodeYUV420p(makePatternImage(64, 48, 2)));
    }
    ASSERT_TRUE(image);
    EXPECT_LT(meanAbsoluteDifference(*makePatternImage(64, 48, 2), *image).luma, kLumaTolerance);
}

TEST(VideoCodec, BrokenPacketsGiveNoImageAndTheDecoderGoesOn)
{
    VideoEncoder encoder(96, 64, VideoEncoder::Params{1});
    VideoDecoder decoder;
    const QByteArray good = encoder.encodeYUV420p(makePatternImage(96, 64, 0));
    // Covers an empty packet, fragments too short for a key frame header, a valid header with the
    // picture data cut off, and a packet of normal length filled with zeros.
    const std::vector<QByteArray> broken = {
        QByteArray(),
        QByteArray(1, '\x01'),
        QByteArray(7, '\xff'),
        good.left(10),
        QByteArray(good.size(), '\0'),
    };
    TestSupport::TraceCapture trace;
    for (const auto& packet : broken)
        EXPECT_FALSE(decoder.decodeYUV420p(packet)) << packet.toHex().left(40).constData();
    // The same decoder has just refused five packets. With a gop size of 1 this packet is a key
    // frame, so it needs nothing from them.
    const auto decoded = decoder.decodeYUV420p(encoder.encodeYUV420p(makePatternImage(96, 64, 1)));
    ASSERT_TRUE(decoded);
    EXPECT_LT(meanAbsoluteDifference(*makePatternImage(96, 64, 1), *decoded).luma, kLumaTolerance);
}

TEST(VideoCodec, KeyFrameOverTheSizeLimitIsRefusedBeforeDecoding)
{
    VideoEncoder encoder(64, 48, VideoEncoder::Params{1});
    QByteArray packet = encoder.encodeYUV420p(makePatternImage(64, 48, 0));
    ASSERT_GE(packet.size(), 10);
    // Confirms that the key frame start code sits in bytes 3 to 5, which means the sizes
    // overwritten below are in bytes 6 to 9.
    ASSERT_EQ(packet.mid(3, 3), QByteArray("\x9d\x01\x2a", 3));
    // The same frame announcing 15936x12288.
    packet[6] = '\x40';
    // The sizes are little-endian: bytes 6 and 7 give 0x3e40, which is 15936, and bytes 8 and 9
    // give 0x3000, which is 12288.
    packet[7] = '\x3e';
    packet[8] = '\x00';
    packet[9] = '\x30';
    VideoDecoder decoder;
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(decoder.decodeYUV420p(packet));
    EXPECT_EQ(trace.count("Frame of 15936x12288 is over the limit of 4096x4096"), 1);
    EXPECT_TRUE(decoder.decodeYUV420p(encoder.encodeYUV420p(makePatternImage(64, 48, 1))));
}

TEST(VideoCodec, ImageOfAnotherSizeIsNotEncoded)
{
    VideoEncoder encoder(64, 48, VideoEncoder::Params{1});
    TestSupport::TraceCapture trace;
    // A picture of the wrong size or a null one is reported by an empty packet, not an exception,
    // and the encoder still accepts a matching picture afterwards.
    EXPECT_TRUE(encoder.encodeYUV420p(makePatternImage(96, 64, 0)).isEmpty());
    EXPECT_TRUE(encoder.encodeYUV420p(nullptr).isEmpty());
    EXPECT_FALSE(encoder.encodeYUV420p(makePatternImage(64, 48, 0)).isEmpty());
}

} // namespace
