/*
 * Checks BLAKE3 hashing of memory, of files and of a device read in pieces against one table of
 * known digests. The table holds only lengths and hex text; testInput() rebuilds the bytes for a
 * length, so a change to its pattern breaks the comparisons with the table. The file tests write
 * that input to a temporary folder and hash it by path, and the device test feeds it from a
 * QBuffer in two calls before finalizing.
 */
#include "ferrow/Blake3.h"
#include "ferrow/TemporaryDir.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

using Ferrow::Blake3;

namespace {

// The standard test input: byte i is i % 251.
QByteArray testInput(int length)
{
    // The array starts with unset bytes, so the loop has to write every one. Length 0 skips the
    // loop and gives the empty input of the first vector.
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

struct Vector {
    int length;
    const char* hex;
};

// Published BLAKE3 hash vectors (default mode, 32-byte output), checked against b3sum.
const Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

TEST(Blake3Test, HashDataMatchesTheStandardVectors)
{
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.length);
        const QByteArray digest = Blake3::hashData(testInput(v.length));
        EXPECT_EQ(digest.size(), Blake3::kDigestSize);
        EXPECT_EQ(digest.toHex(), QByteArray(v.hex));
    }
}

TEST(Blake3Test, HashFileMatchesAndReportsTheSize)
{
    Ferrow::TemporaryDir dir;
    // 102400 bytes span one full 65536-byte block and a partial one; 65536 exactly is one block.
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.length);
        const QString path = dir.filePath(QString("in-%1").arg(v.length));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(testInput(v.length));
        file.close();
        // Starts at a value that is no vector's length, so a size left unwritten shows up even for
        // the empty file.
        uint64_t size = 12345;
        const Blake3::FileResult result = Blake3::hashFile(path, &size);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_TRUE(result.error.isEmpty());
        EXPECT_EQ(result.digest.toHex(), QByteArray(v.hex));
        EXPECT_EQ(size, uint64_t(v.length));
    }
    // The table has no digest for exactly one block, so the in-memory hash serves as the
    // reference. A failed read cannot pass, since its empty digest differs from a full one.
    const QString block = dir.filePath("block");
    QFile file(block);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(testInput(int(Blake3::kBlockSize)));
    file.close();
    EXPECT_EQ(Blake3::hashFile(block).digest, Blake3::hashData(testInput(int(Blake3::kBlockSize))));
}

TEST(Blake3Test, HashFileErrorsCarryATextAndNoDigest)
{
    Ferrow::TemporaryDir dir;
    const struct {
        QString path;
        const char* what;
    } cases[] = {
        {dir.filePath("missing"), "missing"},
        {dir.path(), "a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts nonzero to prove that a failure resets the size to 0 and does not leave it alone.
        uint64_t size = 99;
        const Blake3::FileResult result = Blake3::hashFile(c.path, &size);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.digest.isEmpty());
        EXPECT_TRUE(result.error.contains(c.path)) << result.error.toStdString();
        EXPECT_EQ(size, 0u);
    }
}

TEST(Blake3Test, IncrementalReadsFromADeviceInPieces)
{
    const QByteArray input = testInput(102400);
    QBuffer buffer;
    buffer.setData(input);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    Blake3 hasher;
    // BLAKE3 works in chunks of 1024 bytes, so stopping at 1025 leaves the hasher one byte into
    // its second chunk, and the next call must carry on from there.
    const Blake3::ReadResult first = hasher.addData(buffer, 1025);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.count, 1025);
    EXPECT_EQ(buffer.pos(), 1025); // no more than asked for
    const Blake3::ReadResult rest = hasher.addData(buffer, -1);
    EXPECT_TRUE(rest.ok);
    EXPECT_EQ(rest.count, 102400 - 1025);
    // Index 7 is the 102400-byte entry; keep it in that place when adding vectors.
    EXPECT_EQ(hasher.finalize().toHex(), QByteArray(kVectors[7].hex));
    EXPECT_EQ(hasher.addData(buffer, 10).count, 0); // at the end

    QBuffer closed;
    Blake3 other;
    const Blake3::ReadResult failed = other.addData(closed, 10);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.isEmpty());
}

} // namespace
