/*
 * Writes a small painted picture through WebPImageWriter, reads the file back with QImageReader
 * and compares size, colours and transparency. The picture is painted once in ARGB32 and then
 * converted to the pixel format under test, so a format without alpha reaches the writer already
 * opaque. The second test passes input that must be refused and checks the writer's return value.
 * Output goes to a temporary directory created per test.
 */
#include "assets/WebPImageWriter.h"
#include "ferrow/TemporaryDir.h"

#include <QColor>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

using Korrin::WebPImageWriter;

namespace {

// Four quadrants of distinct colours, the lower right one half transparent.
QImage quadrants(QImage::Format format, int width = 64, int height = 48)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Source mode stores the fill colour with its alpha as given instead of blending it with the
    // pixels beneath.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(220, 30, 30));
    // The right and lower parts take the remainder, so an odd size leaves no gap: width 5 splits
    // into 2 and 3.
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(30, 200, 40));
    painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(20, 40, 210));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(240, 240, 20, 128));
    painter.end();
    return image.convertToFormat(format);
}

// Lossy compression shifts colours, so the four channels are compared one by one, bounds included:
// with tolerance 24 a red of 220 matches 196 to 244.
bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

TEST(WebPImageWriterTest, EveryImageFormatComesBackAsWebPWithItsColours)
{
    struct Case {
        const char* name;
        QImage::Format format;
        bool alpha;
    } const cases[] = {
        {"RGB32", QImage::Format_RGB32, false},
        {"ARGB32", QImage::Format_ARGB32, true},
        {"ARGB32 premultiplied", QImage::Format_ARGB32_Premultiplied, true},
        {"RGBA8888", QImage::Format_RGBA8888, true},
        {"RGB888", QImage::Format_RGB888, false},
        {"RGB16", QImage::Format_RGB16, false},
    };
    Ferrow::TemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage source = quadrants(c.format);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".webp"));
        ASSERT_TRUE(WebPImageWriter(85).write(source, path));
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), "webp");
        const QImage back = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(back.size(), source.size());
        // Taken from the converted source, so the precision RGB16 drops and the alpha RGB32 lacks
        // are absent from the expected side too.
        const QImage expected = source.convertToFormat(QImage::Format_ARGB32);
        // The centre of each quadrant, away from the chroma blur at the edges.
        for (const QPoint p : {QPoint(16, 12), QPoint(48, 12), QPoint(16, 36), QPoint(48, 36)})
            EXPECT_TRUE(near(back.pixel(p), expected.pixel(p), 24))
                << p.x() << "," << p.y() << ": " << std::hex << back.pixel(p) << " vs " << expected.pixel(p);
        // Works both ways: the half transparent quadrant must stay below 255 where the format has
        // alpha and come back fully opaque where it has none.
        EXPECT_EQ(qAlpha(back.pixel(48, 36)) < 255, c.alpha);
    }
}

TEST(WebPImageWriterTest, RefusesWhatWebPCannotHoldAndLeavesNoFile)
{
    Ferrow::TemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.webp"));
    EXPECT_FALSE(WebPImageWriter(85).write(QImage(), path));
    // One pixel past the limit in width alone; a height of 2 keeps the image small.
    EXPECT_FALSE(WebPImageWriter(85).write(quadrants(QImage::Format_RGB32, WebPImageWriter::kMaxSide + 1, 2), path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(WebPImageWriter(85).write(quadrants(QImage::Format_RGB32), dir.filePath(QStringLiteral("no/such/dir.webp"))));
}

} // namespace
