/*
 * Decodes generated JPEGs into separate luma and chroma planes and checks their sizes, strides and
 * sample values. It also checks that unsuitable input is refused by the return value.
 */
#include "assets/JpegYuvDecoder.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

using Korrin::JpegYuvDecoder;

namespace {

QByteArray encoded(const QImage& image, const char* format, int quality = 80)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image));
    return data;
}

TEST(JpegYuvDecoder, DecodesA420JpegIntoPlanesOfItsSize)
{
    QImage image(301, 199, QImage::Format_RGB32);
    image.fill(QColor(200, 200, 200));
    JpegYuvDecoder::Planes planes;
    // The budget is exactly the pixel count of the image, 59899, so the limit itself is still
    // accepted.
    ASSERT_TRUE(JpegYuvDecoder::decode(encoded(image, "jpeg"), 301 * 199, planes));
    EXPECT_EQ(planes.width, 301);
    EXPECT_EQ(planes.height, 199);
    // Padded to whole 2 x 2 blocks.
    EXPECT_EQ(planes.yStride, 302);
    // 301 x 199 rounds up to 302 x 200 for luma, and halving that gives 151 x 100 for each chroma
    // plane.
    EXPECT_EQ(planes.y.size(), size_t(302) * 200);
    EXPECT_EQ(planes.uvStride, 151);
    EXPECT_EQ(planes.u.size(), size_t(151) * 100);
    // A light grey: high luma, neutral chroma.
    EXPECT_NEAR(planes.y[150 * 302 + 150], 200, 4);
    EXPECT_NEAR(planes.u[50 * 151 + 75], 128, 4);
    EXPECT_NEAR(planes.v[50 * 151 + 75], 128, 4);
}

TEST(JpegYuvDecoder, RefusesWhatItCannotTakeWithoutDecoding)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QByteArray jpeg = encoded(image, "jpeg");
    // The first budget is 4095, one below the 4096 pixels of the image. The other rows allow far
    // more, so they fail because of their data and not because of the size.
    struct Case {
        const char* name;
        QByteArray data;
        int64_t budget;
    } const cases[] = {
        {"above the pixel budget", jpeg, 64 * 64 - 1},
        {"a PNG", encoded(image, "png"), 1 << 20},
        {"a cut JPEG header", jpeg.left(40), 1 << 20},
        {"no data", QByteArray(), 1 << 20},
    };
    for (const auto& c : cases) {
        JpegYuvDecoder::Planes planes;
        EXPECT_FALSE(JpegYuvDecoder::decode(c.data, c.budget, planes)) << c.name;
    }
}

} // namespace
