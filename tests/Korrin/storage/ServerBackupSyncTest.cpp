/*
 * Checks the file operations behind a backup: preparing the target directory, mirroring trees by
 * hard link or copy, flushing a tree to disk, and picking assets out of a store. The tests call
 * static functions of ServerBackup on small trees in a temporary directory, then compare contents,
 * inode numbers, times, modes, counters and traced messages. Equal inode numbers prove a hard
 * link, different ones a real copy. Counters go into a SyncStats that the caller may pass in.
 */
#include "support/ServerBackupTestSupport.h"
#include "support/TraceCapture.h"

#include "ferrow/TemporaryDir.h"
#include "storage/BackupError.h"
#include "storage/ServerBackup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Korrin;
using Ferrow::Trace;
using SyncFlag = ServerBackup::SyncFlag;
using SyncFlags = ServerBackup::SyncFlags;
using BackupTest::backupErrorOf;
using BackupTest::readFile;
using BackupTest::writeFile;

namespace {

// Follows symbolic links, so the result describes the target. The struct starts zeroed and the
// result of the call is not checked, so a path that cannot be read shows up as zero fields.
struct stat statOf(const QString& path)
{
    struct stat s {};
    ::stat(QFile::encodeName(path).constData(), &s);
    return s;
}

class ServerBackupSyncTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    Ferrow::TemporaryDir dir;
};

TEST_F(ServerBackupSyncTest, ClearPathCreatesEmptiesOrRefuses)
{
    // Missing parent directories are created along with the target, and an absent target is
    // accepted without the second argument being true.
    ServerBackup::clearPath(path("new/deeper"), false);
    EXPECT_TRUE(QFileInfo(path("new/deeper")).isDir());

    writeFile(path("full/.hidden"), "h");
    writeFile(path("full/sub/file"), "f");
    EXPECT_EQ(backupErrorOf([&] { ServerBackup::clearPath(path("full"), false); }),
              QStringLiteral("Target directory \"%1\" is not empty").arg(path("full")).toStdString());
    // The refusal comes before anything is deleted, so the contents are still there.
    EXPECT_EQ(readFile(path("full/sub/file")), "f");

    ServerBackup::clearPath(path("full"), true);
    // The directory itself stays and its contents go, hidden files included. QDir's default filter
    // passes over hidden entries, so Hidden has to be named for .hidden to count.
    EXPECT_TRUE(QDir(path("full")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(ServerBackupSyncTest, SyncingATreeToDiskKeepsItAndFailsOnAnEntryItCannotOpen)
{
    // Enough files for several threads; linked files and empty directories among them.
    for (int i = 0; i < 200; ++i)
        writeFile(path(QStringLiteral("tree/d%1/f%2").arg(i % 7).arg(i)), QByteArray::number(i));
    QDir().mkpath(path("tree/empty"));
    // Gives one file two names in the tree, so the walk meets the same inode twice.
    ASSERT_EQ(::link(QFile::encodeName(path("tree/d0/f0")).constData(), QFile::encodeName(path("tree/linked")).constData()), 0);
    ServerBackup::syncTreeToDisk(path("tree"));
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(readFile(path(QStringLiteral("tree/d%1/f%2").arg(i % 7).arg(i))), QByteArray::number(i));

    // A missing root is an error, not an empty tree with nothing to do.
    EXPECT_EQ(backupErrorOf([&] { ServerBackup::syncTreeToDisk(path("missing")); }),
              QStringLiteral("Failed to write %1 to disk: No such file or directory").arg(path("missing")).toStdString());
    // The link's target does not exist, so opening it fails. The message names the link inside the
    // tree, not the target it points to.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("tree/d3/dangling")));
    EXPECT_EQ(backupErrorOf([&] { ServerBackup::syncTreeToDisk(path("tree")); }),
              QStringLiteral("Failed to write %1 to disk: No such file or directory").arg(path("tree/d3/dangling")).toStdString());
}

TEST_F(ServerBackupSyncTest, HardLinkMirrorSharesFilesAndKeepsOtherTargetEntries)
{
    writeFile(path("src/a"), "aaaa");
    writeFile(path("src/.b"), "bb");
    writeFile(path("src/sub/deep/c"), "c");
    QDir().mkpath(path("src/empty"));
    writeFile(path("dst/other"), "stays");

    ServerBackup::SyncStats stats;
    ServerBackup::syncDirectoryRecursively(path("src"), path("dst"), SyncFlag::HardLink, &stats);
    // The three files hold 4, 2 and 1 bytes, which makes 7 linked bytes. Directories are created
    // but not counted.
    EXPECT_EQ(stats.hardLinks, 3);
    EXPECT_EQ(stats.linkedBytes, 7u);
    EXPECT_EQ(stats.copiedFiles, 0);
    for (const char* name : {"a", ".b", "sub/deep/c"})
        EXPECT_EQ(statOf(path(QStringLiteral("src/") + name)).st_ino, statOf(path(QStringLiteral("dst/") + name)).st_ino)
            << name;
    EXPECT_TRUE(QFileInfo(path("dst/empty")).isDir());
    // Mirroring adds to the target and does not remove what the source lacks.
    EXPECT_EQ(readFile(path("dst/other")), "stays");
}

TEST_F(ServerBackupSyncTest, ExistingTargetFileFailsUnlessOverwritten)
{
    writeFile(path("src/a"), "new");
    writeFile(path("dst/a"), "old");
    const QString expected = QStringLiteral("Failed to copy %1 to %2: ").arg(path("src/a"), path("dst/a"));
    // A hard link cannot replace an existing name. That failure is reported as an error and does
    // not fall back to copying, which would overwrite the old file. The system's own reason
    // follows the prefix and is left open.
    const std::string error =
        backupErrorOf([&] { ServerBackup::syncDirectoryRecursively(path("src"), path("dst"), SyncFlag::HardLink); });
    EXPECT_EQ(error.rfind(expected.toStdString(), 0), 0u) << error;
    EXPECT_EQ(readFile(path("dst/a")), "old");

    ServerBackup::syncDirectoryRecursively(path("src"), path("dst"),
                                           SyncFlags(SyncFlag::HardLink) | SyncFlags(SyncFlag::Overwrite));
    EXPECT_EQ(readFile(path("dst/a")), "new");
}

TEST_F(ServerBackupSyncTest, CopyKeepsAccessAndModificationTimesToTheNanosecond)
{
    writeFile(path("src"), "content");
    // utimensat takes the access time first and the modification time second. The two values
    // differ in seconds and nanoseconds, so swapped or shortened times would be noticed.
    const struct timespec times[2] = {{1700000000, 123456789}, {1600000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("src")).constData(), times, 0), 0);

    ServerBackup::copy(path("src"), path("dst"));
    // The times are taken before the content is read below, because reading the copy can move its
    // access time.
    const struct stat copied = statOf(path("dst"));
    EXPECT_EQ(copied.st_atim.tv_sec, 1700000000);
    EXPECT_EQ(copied.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(readFile(path("dst")), "content");
    // A hard link would also show equal times and content, so the differing inode proves that a
    // second file was made.
    EXPECT_NE(statOf(path("src")).st_ino, copied.st_ino);
}

TEST_F(ServerBackupSyncTest, CopyKeepsContentAndModeOfEverySizeAndFailsWithoutLeavingAFile)
{
    // The sizes cover an empty file, a single byte, and 3145745 bytes, which is 17 more than a
    // round 3 MiB, so a copy made in blocks ends with a partial one.
    const struct {
        int size;
        mode_t mode;
    } cases[] = {{0, 0600}, {1, 0644}, {3 * 1024 * 1024 + 17, 0640}};
    for (const auto& c : cases) {
        const QString name = QString::number(c.size);
        QByteArray content(c.size, '\0');
        // The first term repeats every 256 bytes, and the second adds one per 4096-byte block.
        // Byte 0 is 0 and byte 4096 is 1, so neighbouring blocks that are swapped or written twice
        // change the content.
        for (int i = 0; i < c.size; ++i)
            content[i] = char(i * 31 + i / 4096);
        writeFile(path("src/" + name), content);
        // chmod sets the exact mode, which creating the file would not do because the umask takes
        // bits away.
        ASSERT_EQ(::chmod(QFile::encodeName(path("src/" + name)).constData(), c.mode), 0);
        QDir().mkpath(path("dst"));
        ServerBackup::copy(path("src/" + name), path("dst/" + name));
        EXPECT_EQ(readFile(path("dst/" + name)), content) << c.size;
        // The mask drops the file type bits and leaves the permission bits to compare.
        EXPECT_EQ(statOf(path("dst/" + name)).st_mode & 07777, c.mode) << c.size;
    }
    // The missing source must be noticed without leaving an empty target behind.
    const std::string error = backupErrorOf([&] { ServerBackup::copy(path("src/none"), path("dst/none")); });
    EXPECT_EQ(error, QStringLiteral("Failed to copy %1 to %2: No such file or directory")
                         .arg(path("src/none"), path("dst/none"))
                         .toStdString());
    EXPECT_FALSE(QFileInfo::exists(path("dst/none")));
}

// /dev/shm is another file system than the temporary directory, so every link fails there.
TEST_F(ServerBackupSyncTest, LinksAcrossFileSystemsFallBackToCopiesWithOneWarning)
{
    Ferrow::TemporaryDir other(QStringLiteral("/dev/shm/brevia-sync-XXXXXX"));
    // Hard links work within one device, so equal device numbers would let the links succeed and
    // there would be no fallback to test.
    if (!other.isValid() || statOf(other.path()).st_dev == statOf(dir.path()).st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    writeFile(path("src/a"), "1");
    writeFile(path("src/b"), "22");
    TestSupport::TraceCapture trace;
    ServerBackup::SyncStats stats;
    ServerBackup::syncDirectoryRecursively(path("src"), other.filePath("dst"), SyncFlag::HardLink, &stats);
    // Both files count as copies, with 1 + 2 = 3 bytes, and the failed links leave the link
    // counter at zero.
    EXPECT_EQ(stats.copiedFiles, 2);
    EXPECT_EQ(stats.copiedBytes, 3u);
    EXPECT_EQ(stats.hardLinks, 0);
    // The warning is given once per process; an earlier failed link in this process has used it.
    EXPECT_LE(trace.count("Failed to create hard-link from"), 1) << trace.text().constData();
    // The two messages come as a pair, so their counts match whether this test triggers them or an
    // earlier one already has.
    EXPECT_EQ(trace.count("Failed to create hard-link from"), trace.count("Subsequent hard-linking errors"));
    EXPECT_EQ(readFile(other.filePath("dst/b")), "22");
}

TEST_F(ServerBackupSyncTest, StatisticsPrintMegabytesWithOneDecimal)
{
    TestSupport::TraceCapture trace;
    ServerBackup::SyncStats stats;
    stats.copiedFiles = 3;
    // This is 1.5 times 1048576, so a megabyte here means 1024 * 1024 bytes. The zero below still
    // prints with its decimal.
    stats.copiedBytes = 1572864;
    stats.hardLinks = 2;
    stats.linkedBytes = 0;
    stats.print();
    EXPECT_EQ(trace.count("Copied 3 files (1.5 MB)"), 1) << trace.text().constData();
    EXPECT_EQ(trace.count("Created 2 hard-links (saved 0.0 MB)"), 1) << trace.text().constData();
}

TEST_F(ServerBackupSyncTest, AssetsAreLinkedInTheStoreLayoutAndMissingOnesOnlyWarn)
{
    // The ids are 32 bytes, written as 64 hex digits. A store file lies in a folder named by the
    // first two digits, so this one is found under ab.
    const QByteArray plain = QByteArray::fromHex("ab01020304050607080910111213141516171819202122232425262728293031");
    const QByteArray withSuffix = QByteArray::fromHex("cd01020304050607080910111213141516171819202122232425262728293031");
    const QByteArray missing = QByteArray::fromHex("ef0102030405060708091011121314151617181920212223242526272829303f");
    writeFile(path("store/ab/") + QString::fromLatin1(plain.toHex()), "plain");
    // The id carries neither suffix nor letter case, so the file has to be matched by its digits,
    // and its name must reach the backup unchanged.
    writeFile(path("store/cd/") + QString::fromLatin1(withSuffix.toHex()) + ".PNG", "png");
    // A second asset in the folder of the first, named in capitals, beside an asset nobody uses.
    const QByteArray sameFolder = QByteArray::fromHex("abff020304050607080910111213141516171819202122232425262728293031");
    writeFile(path("store/ab/") + QString::fromLatin1(sameFolder.toHex().toUpper()), "capitals");
    writeFile(path("store/ab/ab00020304050607080910111213141516171819202122232425262728293031"), "unused");
    TestSupport::TraceCapture trace;
    ServerBackup::syncAssets(path("store"), path("backup/assets"), {plain, withSuffix, missing, sameFolder});
    // Comparing the whole tree also proves that the unused neighbour in ab was not taken along.
    EXPECT_EQ(BackupTest::tree(path("backup/assets")),
              (QMap<QString, QByteArray>{{"ab/" + QString::fromLatin1(plain.toHex()), "plain"},
                                         {"ab/" + QString::fromLatin1(sameFolder.toHex().toUpper()), "capitals"},
                                         {"cd/" + QString::fromLatin1(withSuffix.toHex()) + ".PNG", "png"}}));
    // The warning shortens the id to its first 12 digits, and the missing asset does not stop the
    // others from being linked.
    EXPECT_EQ(trace.count("Asset \"ef0102030405\" not found or not ready"), 1) << trace.text().constData();
    // This message counts the assets asked for, 4, while the one below counts the links made, 3.
    EXPECT_EQ(trace.count("Syncing 4 asset files from"), 1);
    EXPECT_EQ(trace.count("Created 3 hard-links"), 1) << trace.text().constData();
}

} // namespace
