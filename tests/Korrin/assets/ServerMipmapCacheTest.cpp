/*
 * Exercises a disk cache of image levels that tracks registered files and deletes the least
 * recently used ones when a byte budget is exceeded. A caller writes the file first and then
 * registers it; a lookup returns the path, or a null string for an unregistered file. On start-up
 * the cache scans its directory, so files survive from one instance to the next if their hash is
 * in the set of known assets. Files with other names are left alone.
 */
#include "AssetTestSupport.h"

#include "assets/ServerMipmapCache.h"

#include <QDateTime>
#include <QFileInfo>

using namespace Korrin;
using namespace AssetTest;

namespace {

QByteArray hashOf(int i)
{
    return publicHashOf(QByteArray::number(i));
}

class ServerMipmapCacheTest : public ::testing::Test {
protected:
    QString root() const { return dir.filePath(QStringLiteral("mipmaps")); }
    // Builds the expected path independently of the cache: a directory named by the first two hex
    // digits, then the full hash, page and level joined by dots.
    QString levelPath(const QByteArray& hash, int page, int level) const
    {
        const QString hex = QString::fromLatin1(hash.toHex());
        return QStringLiteral("%1/%2/%3.%4.%5").arg(root(), hex.left(2), hex).arg(page).arg(level);
    }
    Ferrow::TemporaryDir dir;
};

// Costs are counted in units so that the total fits a signed 31-bit number. 2048 MB is 2147483648
// bytes, one above the maximum of 2147483647, so the unit becomes 2 and the budget 1073741824.
// 102400 MB needs a unit of 51.
TEST_F(ServerMipmapCacheTest, CostUnitKeepsTheBudgetWithinThirtyOneBits)
{
    struct Case {
        uint64_t megabytes;
        uint32_t unit;
        int budget;
    } cases[] = {
        {102400, 51, 2105376125},
        {2047, 1, 2146435072},
        {2048, 2, 1073741824},
        {4096, 3, 1431655765},
        {1, 1, 1048576},
    };
    for (const auto& c : cases) {
        ServerMipmapCache cache(root(), c.megabytes * 1048576, {});
        EXPECT_EQ(cache.costUnit(), c.unit) << c.megabytes;
        EXPECT_EQ(cache.maxCost(), c.budget) << c.megabytes;
    }
    // One byte less than a megabyte is already refused.
    EXPECT_THROW(ServerMipmapCache(root(), 1048575, {}), std::invalid_argument);
    EXPECT_THROW(ServerMipmapCache(root(), 0, {}), std::invalid_argument);
}

TEST_F(ServerMipmapCacheTest, StartUpScanKeepsKnownFilesDeletesUnknownOnesAndTrimsToTheBudget)
{
    const QByteArray known = hashOf(1), unknown = hashOf(2);
    {
        // This instance is gone before the files are written, so the next one can learn of them
        // only through its scan.
        ServerMipmapCache created(root(), 1048576, {});
    }
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-1000);
    for (int level = 0; level < 4; ++level) {
        writeFile(levelPath(known, 0, level), QByteArray(400000, 'x'));
        QFile file(levelPath(known, 0, level));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The scan has no record of use and goes by the modification time. Steps of ten seconds
        // make level 0 clearly the oldest.
        ASSERT_TRUE(file.setFileTime(base.addSecs(level * 10), QFileDevice::FileModificationTime));
    }
    writeFile(levelPath(unknown, 0, 0), "x");
    const QString part = levelPath(known, 0, 9) + QStringLiteral(".part");
    writeFile(part, "p");
    const QString text = root() + QStringLiteral("/00/notes.txt");
    writeFile(text, "t");
    // Upper-case digits do not match the cache's own naming, so the file counts as foreign
    // although its hash is known.
    const QString upper = root() + QStringLiteral("/") + QString::fromLatin1(known.toHex().toUpper()) + QStringLiteral(".0.0");
    writeFile(upper, "u");

    ServerMipmapCache cache(root(), 1048576, {known});
    EXPECT_FALSE(QFileInfo::exists(levelPath(unknown, 0, 0)));
    EXPECT_TRUE(QFileInfo::exists(part));
    EXPECT_TRUE(QFileInfo::exists(text));
    EXPECT_TRUE(QFileInfo::exists(upper));
    // 4 x 400000 bytes do not fit into 1 MB: the two oldest went.
    EXPECT_TRUE(cache.get(known, 0, 0).isNull());
    // Dropping one file leaves 1200000 bytes, still above 1048576; dropping the second leaves
    // 800000, which fits.
    EXPECT_TRUE(cache.get(known, 0, 1).isNull());
    EXPECT_FALSE(QFileInfo::exists(levelPath(known, 0, 0)));
    EXPECT_FALSE(QFileInfo::exists(levelPath(known, 0, 1)));
    EXPECT_EQ(cache.get(known, 0, 2), levelPath(known, 0, 2));
    EXPECT_EQ(cache.get(known, 0, 3), levelPath(known, 0, 3));
}

TEST_F(ServerMipmapCacheTest, RegistrationLookupAndEviction)
{
    ServerMipmapCache cache(root(), 1048576, {});
    const QByteArray a = hashOf(3), b = hashOf(4);
    EXPECT_EQ(cache.absoluteFilename(a, 2, 5), levelPath(a, 2, 5));
    // Registering fails while there is no file at the expected path.
    EXPECT_FALSE(cache.set(a, 0, 0));
    writeFile(levelPath(a, 0, 0), QByteArray(600000, 'a'));
    EXPECT_TRUE(cache.get(a, 0, 0).isNull()); // on disk but never registered
    EXPECT_TRUE(cache.set(a, 0, 0));
    EXPECT_TRUE(cache.set(a, 0, 0)); // again: one entry, the file stays
    EXPECT_TRUE(QFileInfo::exists(levelPath(a, 0, 0)));
    EXPECT_EQ(cache.get(a, 0, 0), levelPath(a, 0, 0));

    writeFile(levelPath(b, 0, 0), QByteArray(600000, 'b'));
    // Two files of 600000 bytes exceed the budget of 1048576, so the older entry goes together
    // with its file.
    ASSERT_TRUE(cache.set(b, 0, 0)); // evicts the least recently used file
    EXPECT_TRUE(cache.get(a, 0, 0).isNull());
    EXPECT_FALSE(QFileInfo::exists(levelPath(a, 0, 0)));

    // A file above the whole budget is refused and deleted at once.
    writeFile(levelPath(a, 0, 1), QByteArray(1100000, 'c'));
    // The result is true although the file is deleted at once, so success here does not promise
    // that a later lookup finds it.
    EXPECT_TRUE(cache.set(a, 0, 1));
    EXPECT_TRUE(cache.get(a, 0, 1).isNull());
    EXPECT_FALSE(QFileInfo::exists(levelPath(a, 0, 1)));
    // The oversized file did not push out the entry that was already there.
    EXPECT_EQ(cache.get(b, 0, 0), levelPath(b, 0, 0));
}

TEST_F(ServerMipmapCacheTest, DeletionsAndDestruction)
{
    const QByteArray a = hashOf(5), b = hashOf(6);
    {
        // The budget is far above the few bytes written, so a file that disappears below was
        // deleted on request and not evicted.
        ServerMipmapCache cache(root(), 4 * 1048576, {});
        for (int level = 0; level < 3; ++level) {
            writeFile(levelPath(a, 0, level), "a");
            ASSERT_TRUE(cache.set(a, 0, level));
        }
        writeFile(levelPath(b, 1, 0), "b");
        ASSERT_TRUE(cache.set(b, 1, 0));
        // A hash without entries is accepted and changes nothing.
        cache.deleteAssets({hashOf(7)});
        cache.deleteAssets({a});
        for (int level = 0; level < 3; ++level)
            EXPECT_FALSE(QFileInfo::exists(levelPath(a, 0, level)));
        EXPECT_TRUE(QFileInfo::exists(levelPath(b, 1, 0)));
    }
    EXPECT_TRUE(QFileInfo::exists(levelPath(b, 1, 0))); // destruction keeps the files
    const QString other = root() + QStringLiteral("/ab/keep.txt");
    writeFile(other, "k");
    ServerMipmapCache::deleteFiles(QStringLiteral("mipmaps"));
    EXPECT_TRUE(QFileInfo::exists(levelPath(b, 1, 0)));
    // The static clean-up works without an instance and recognises cache files by their names, so
    // the foreign text file in a subdirectory stays.
    ServerMipmapCache::deleteFiles(root());
    EXPECT_FALSE(QFileInfo::exists(levelPath(b, 1, 0)));
    EXPECT_TRUE(QFileInfo::exists(other));
}

} // namespace
