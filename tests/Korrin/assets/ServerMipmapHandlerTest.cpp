/*
 * Runs the generator of image levels on PNG, JPEG, WebP, BMP and PDF files and checks the format,
 * size and colours of what it writes. A request names the source file, its content hash, a page
 * and a level, and returns a future that the await and failureOf helpers block on. Level 0 has the
 * full resolution, and each further level halves both sides. Results land in the handler's own
 * cache, so the tests can compare paths with it or delete files there to force a new generation.
 */
#include "AssetTestSupport.h"
#include "support/TestImages.h"

#include "assets/ServerMipmapHandler.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>

using namespace Korrin;
using namespace AssetTest;

namespace {

// Four quadrants of distinct colours, so that every level can be spot-checked.
QImage quadrants(int width, int height, bool alpha = false)
{
    // Widths and heights are split so that odd sizes leave no gap: 1001 becomes 500 on the left
    // and 501 on the right.
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, alpha ? QColor(255, 255, 0, 128) : Qt::yellow);
    return image;
}

// The levels pass through lossy encoders, so each channel may differ by up to 23 steps; the four
// quadrant colours remain far enough apart.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

// Blocks until the result is there. A failed future throws here, which ends the test with the
// stored error.
template <typename T>
T await(Futures::Future<T> future)
{
    return std::move(future).get();
}

// Success gives a text of its own, so a request that unexpectedly succeeds does not match the
// expected error message.
template <typename T>
std::string failureOf(Futures::Future<T> future)
{
    try {
        std::move(future).get();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

class ServerMipmapHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { handler = make(); }
    // Uses a cache of 64 MB and a raster resolution of 2048 for PDF pages. No asset is known at
    // the start, and the pixel budget can be lowered by a test.
    std::unique_ptr<ServerMipmapHandler> make(int64_t budget = ServerMipmapHandler::kDefaultPixelBudget)
    {
        return std::make_unique<ServerMipmapHandler>(dir.filePath(QStringLiteral("mipmaps")), 64 * 1048576, 2048,
                                                     std::unordered_set<QByteArray>{}, budget);
    }
    QString asset(const QString& name, const QImage& image, const char* format)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, format, format == QByteArray("webp") ? 90 : -1)) << name.toStdString();
        return path;
    }
    // Hashes the file as written, so the cache key follows the encoded bytes and not the picture.
    static QByteArray hashOf(const QString& path) { return publicHashOf(readFile(path)); }

    Ferrow::TemporaryDir dir;
    std::unique_ptr<ServerMipmapHandler> handler;
};

// Halving continues while the longer side is above 128 and stops before the shorter one would
// reach 0. 1000 goes to 500, 250 and 125, which gives level 3. 4096 x 4 ends at 1024 x 1 with
// level 2, although the long side is still large, and 129 x 1 cannot be halved at all.
TEST(ServerMipmapLevels, HighestLevelBySize)
{
    struct Case {
        int w, h;
        unsigned int level;
    } cases[] = {{1000, 1000, 3}, {256, 256, 1}, {257, 257, 1}, {129, 129, 1}, {128, 128, 0}, {129, 1, 0},
                 {4096, 4, 2},    {4096, 3, 1},  {3000, 2000, 5}, {40000, 300, 8}, {1, 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ServerMipmapHandler::maxLevelForSize(QSize(c.w, c.h)), c.level) << c.w << "x" << c.h;
}

TEST_F(ServerMipmapHandlerTest, PngLevelsHalveDownTo128WithTheirPixels)
{
    const QString path = asset(QStringLiteral("photo.png"), quadrants(1000, 600), "png");
    const QByteArray hash = hashOf(path);
    const auto info = await(handler->mipmapInfo(path, hash, 0));
    EXPECT_EQ(info.resolution, QSize(1000, 600));
    EXPECT_EQ(info.maxLevel, 3u);
    EXPECT_EQ(info.pages, 1u);
    const QSize sizes[] = {{1000, 600}, {500, 300}, {250, 150}, {125, 75}};
    for (unsigned int level = 0; level <= 3; ++level) {
        const QString file = await(handler->mipmapLevel(path, hash, 0, level));
        EXPECT_EQ(file, handler->cache().absoluteFilename(hash, 0, level));
        QImageReader reader(file);
        EXPECT_EQ(reader.format(), QByteArray("webp")) << level;
        const QImage image = reader.read();
        ASSERT_EQ(image.size(), sizes[level]) << level;
        const int w = image.width(), h = image.height();
        // The samples lie in the middle of each quadrant, away from the edges where scaling mixes
        // neighbouring colours.
        EXPECT_TRUE(near(image.pixel(w / 4, h / 4), Qt::red)) << level;
        EXPECT_TRUE(near(image.pixel(3 * w / 4, h / 4), Qt::green)) << level;
        EXPECT_TRUE(near(image.pixel(w / 4, 3 * h / 4), Qt::blue)) << level;
        EXPECT_TRUE(near(image.pixel(3 * w / 4, 3 * h / 4), Qt::yellow)) << level;
        // No partial file may remain next to a finished level.
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".part")));
    }
    // The highest level is 3, so the next one fails through the future and does not fall back to a
    // smaller image.
    EXPECT_EQ(failureOf(handler->mipmapLevel(path, hash, 0, 4)), "Invalid mipmap level");
}

TEST_F(ServerMipmapHandlerTest, JpegAndWebpAssets)
{
    const QString jpeg = asset(QStringLiteral("a.jpg"), quadrants(800, 800), "jpg");
    const QString level0 = await(handler->mipmapLevel(jpeg, hashOf(jpeg), 0, 0));
    EXPECT_EQ(QImageReader(level0).format(), QByteArray("webp"));

    // A WebP asset's level 0 is a byte copy; level 1 is decoded from it.
    const QString webp = asset(QStringLiteral("b.webp"), quadrants(600, 400), "webp");
    // The same hash serves both requests below, so they belong to one cached asset.
    const QByteArray hash = hashOf(webp);
    EXPECT_EQ(readFile(await(handler->mipmapLevel(webp, hash, 0, 0))), readFile(webp));
    const QImage one(await(handler->mipmapLevel(webp, hash, 0, 1)));
    EXPECT_EQ(one.size(), QSize(300, 200));
    // In the 300 x 200 image this point lies in the lower right quadrant.
    EXPECT_TRUE(near(one.pixel(225, 150), Qt::yellow));
}

TEST_F(ServerMipmapHandlerTest, JpegLevelsKeepTheirSizesAndPixels)
{
    // Odd sides: the chroma planes round up, level 1 is decoded from the source at half its size.
    const QString jpeg = asset(QStringLiteral("c.jpg"), quadrants(1001, 601), "jpg");
    const QByteArray hash = hashOf(jpeg);
    // Halving rounds down: 1001 x 601 becomes 500 x 300, then 250 x 150.
    const QSize sizes[] = {{1001, 601}, {500, 300}, {250, 150}};
    for (unsigned int level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        const QString path = await(handler->mipmapLevel(jpeg, hash, 0, level));
        EXPECT_EQ(QImageReader(path).format(), QByteArray("webp"));
        const QImage image(path);
        ASSERT_EQ(image.size(), sizes[level]);
        const int w = image.width(), h = image.height();
        EXPECT_TRUE(near(image.pixel(w / 4, h / 4), Qt::red));
        EXPECT_TRUE(near(image.pixel(3 * w / 4, h / 4), Qt::green));
        EXPECT_TRUE(near(image.pixel(w / 4, 3 * h / 4), Qt::blue));
        EXPECT_TRUE(near(image.pixel(3 * w / 4, 3 * h / 4), Qt::yellow));
    }
}

// WebP allows at most 16383 pixels per side, so 20000 does not fit at level 0. The PNG is passed
// on unchanged, while level 1, with a width of 10000, can be WebP again.
TEST_F(ServerMipmapHandlerTest, ImagesWiderThanWebpCanHold)
{
    const QString png = asset(QStringLiteral("wide.png"), quadrants(20000, 100), "png");
    const QByteArray hash = hashOf(png);
    EXPECT_EQ(readFile(await(handler->mipmapLevel(png, hash, 0, 0))), readFile(png));
    QImageReader one(await(handler->mipmapLevel(png, hash, 0, 1)));
    EXPECT_EQ(one.format(), QByteArray("webp"));
    EXPECT_EQ(one.size(), QSize(10000, 50));

    const QString bmp = asset(QStringLiteral("wide.bmp"), quadrants(20000, 100), "bmp");
    QImageReader zero(await(handler->mipmapLevel(bmp, hashOf(bmp), 0, 0)));
    // The BMP is not copied like the PNG but encoded as JPEG, a format that can hold this width.
    EXPECT_EQ(zero.format(), QByteArray("jpeg"));
    EXPECT_EQ(zero.size(), QSize(20000, 100));
}

TEST_F(ServerMipmapHandlerTest, PdfPagesAreFittedIntoTheRasterResolution)
{
    const QString pdf = dir.filePath(QStringLiteral("doc.pdf"));
    ASSERT_TRUE(TestSupport::writeTestPdf(pdf, {QSizeF(595, 842), QSizeF(842, 595)}, {Qt::red, Qt::blue}));
    const QByteArray hash = hashOf(pdf);
    const auto first = await(handler->mipmapInfo(pdf, hash, 0));
    // The longer side is fitted to 2048, and the other follows: 595 * 2048 / 842 is about 1447.
    EXPECT_EQ(first.resolution, QSize(1447, 2048));
    EXPECT_EQ(first.pages, 2u);
    // 2048 is halved four times to reach 128.
    EXPECT_EQ(first.maxLevel, 4u);
    const auto second = await(handler->mipmapInfo(pdf, hash, 1));
    // The resolution belongs to the page and not to the document, so the landscape page has its
    // sides swapped.
    EXPECT_EQ(second.resolution, QSize(2048, 1447));

    const QString file = await(handler->mipmapLevel(pdf, hash, 1, 0));
    QImageReader reader(file);
    EXPECT_EQ(reader.format(), QByteArray("webp"));
    const QImage page = reader.read();
    EXPECT_EQ(page.size(), QSize(2048, 1447));
    EXPECT_TRUE(near(page.pixel(1000, 700), Qt::blue));
    const QImage small(await(handler->mipmapLevel(pdf, hash, 1, 4)));
    // Level 4 divides by 16: 2048 gives 128, and 1447 gives 90 after rounding down.
    EXPECT_EQ(small.size(), QSize(128, 90));
    EXPECT_TRUE(near(small.pixel(64, 45), Qt::blue));
}

TEST_F(ServerMipmapHandlerTest, UnsupportedFilesFailAndStayFailed)
{
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    writeFile(text, "just text");
    const QByteArray hash = hashOf(text);
    EXPECT_EQ(failureOf(handler->mipmapInfo(text, hash, 0)), "Not supported");
    // The second call asks for a level and not for the info, yet it gets the failure stored for
    // the same asset.
    auto again = handler->mipmapLevel(text, hash, 0, 0);
    ASSERT_TRUE(again.isReady()); // remembered: no new task
    EXPECT_EQ(failureOf(std::move(again)), "Not supported");
    EXPECT_FALSE(failureOf(handler->mipmapInfo(dir.filePath(QStringLiteral("none")), publicHashOf("none"), 0)).empty());
}

// 200 x 100 makes 20000 pixels against a budget of 10000. Both kinds of request have to refuse it,
// whichever comes first.
TEST_F(ServerMipmapHandlerTest, ImagesAboveThePixelBudgetAreRefusedFromTheirHeader)
{
    auto small = make(10000);
    const QString path = asset(QStringLiteral("big.png"), quadrants(200, 100), "png");
    EXPECT_EQ(failureOf(small->mipmapInfo(path, hashOf(path), 0)), "Image is too large");
    EXPECT_EQ(failureOf(small->mipmapLevel(path, hashOf(path), 0, 0)), "Image is too large");
}

TEST_F(ServerMipmapHandlerTest, AnImageHasOnePageWhateverIndexIsAsked)
{
    const QString path = asset(QStringLiteral("p.png"), quadrants(300, 300), "png");
    const QByteArray hash = hashOf(path);
    const auto info = await(handler->mipmapInfo(path, hash, 3));
    EXPECT_EQ(info.pages, 1u);
    // Page 3 is mapped to page 0 in the file name, so different page numbers do not fill the cache
    // with copies of one image.
    EXPECT_EQ(await(handler->mipmapLevel(path, hash, 3, 1)), handler->cache().absoluteFilename(hash, 0, 1));
}

TEST_F(ServerMipmapHandlerTest, EvictedLevelIsRegeneratedAndConcurrentRequestsShareOneGeneration)
{
    const QString path = asset(QStringLiteral("c.png"), quadrants(1024, 1024), "png");
    const QByteArray hash = hashOf(path);
    // The requests are collected before the first is awaited, so they can overlap while the levels
    // are still being generated.
    std::vector<Futures::Future<QString>> requests;
    for (unsigned int level = 0; level <= 3; ++level)
        requests.push_back(handler->mipmapLevel(path, hash, 0, level));
    // Asked before the image size need be known, so the check against the highest level, 3 for
    // 1024 x 1024, may have to wait until the image has been examined.
    auto tooHigh = handler->mipmapLevel(path, hash, 0, 4);
    for (auto& request : requests)
        EXPECT_TRUE(QFileInfo::exists(std::move(request).get()));
    EXPECT_EQ(failureOf(std::move(tooHigh)), "Invalid mipmap level");

    const QString two = handler->cache().absoluteFilename(hash, 0, 2);
    const auto before = QFileInfo(handler->cache().absoluteFilename(hash, 0, 0)).lastModified();
    // Deletes through the cache and not through the handler, as an eviction would. The handler has
    // served this asset before and must notice that its files are gone.
    handler->cache().deleteAssets({hash});
    ASSERT_FALSE(QFileInfo::exists(two));
    EXPECT_EQ(await(handler->mipmapLevel(path, hash, 0, 2)), two);
    EXPECT_EQ(QImage(two).size(), QSize(256, 256));
    // Level 0 was deleted as well, so a valid time here shows that it was written again together
    // with the requested level.
    EXPECT_GE(QFileInfo(handler->cache().absoluteFilename(hash, 0, 0)).lastModified(), before);
}

TEST_F(ServerMipmapHandlerTest, DeletedAssetStartsAgainFromScratch)
{
    const QString path = asset(QStringLiteral("d.png"), quadrants(400, 400), "png");
    const QByteArray hash = hashOf(path);
    const QString one = await(handler->mipmapLevel(path, hash, 0, 1));
    // Deletes through the handler this time, and the next request must not rely on anything
    // remembered about the asset.
    handler->deleteAssets({hash});
    EXPECT_FALSE(QFileInfo::exists(one));
    // The path is built from hash, page and level, so the new file appears under the same name.
    EXPECT_EQ(await(handler->mipmapLevel(path, hash, 0, 1)), one);
    EXPECT_TRUE(QFileInfo::exists(one));
}

} // namespace
