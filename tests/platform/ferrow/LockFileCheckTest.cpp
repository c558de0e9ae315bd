// The checked form of the lock file, for locks in a folder that every user may write to: a planted
// symbolic link, a file that is not a regular file and a file of another user are refused, and a new
// lock file is private to its owner.
#include "ferrow/BramwellVersion.h"
#include "ferrow/LockFile.h"
#include "ferrow/TemporaryDir.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using Ferrow::LockFile;

namespace {

constexpr auto kChecked = LockFile::Check::OwnRegularFile;

TEST(LockFileCheckTest, NewLockFileIsPrivateAndExcludesASecondHolder)
{
    Ferrow::TemporaryDir dir;
    const QString path = dir.filePath("lock");
    LockFile first(path, false, kChecked);
    ASSERT_TRUE(first.isLocked());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(LockFile(path, false, kChecked).isLocked());
    first.unlock();
    EXPECT_TRUE(LockFile(path, false, kChecked).isLocked());
}

TEST(LockFileCheckTest, LockHeldByAnotherProcessIsRefused)
{
    Ferrow::TemporaryDir dir;
    const QString path = dir.filePath("lock");
    QProcess holder;
    holder.start("flock", {path, "sh", "-c", "echo locked; read line"});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_FALSE(LockFile(path, false, kChecked).isLocked());
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(10000));
    // The holder's shell may outlive it for a moment, so this one waits.
    EXPECT_TRUE(LockFile(path, true, kChecked).isLocked());
}

TEST(LockFileCheckTest, PlantedSymbolicLinkIsRefusedAndItsTargetUntouched)
{
    Ferrow::TemporaryDir dir;
    const QString target = dir.filePath("victim");
    const QString link = dir.filePath("lock");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(LockFile(link, false, kChecked).isLocked());
    EXPECT_FALSE(QFileInfo::exists(target)); // not created through the link
    // The unchecked form follows it, as the stores' own locks in private folders do.
    EXPECT_TRUE(LockFile(link, false).isLocked());
}

TEST(LockFileCheckTest, FifoIsRefusedWithoutBlocking)
{
    Ferrow::TemporaryDir dir;
    const QString path = dir.filePath("lock");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_FALSE(LockFile(path, false, kChecked).isLocked());
}

TEST(LockFileCheckTest, FileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a file to another user needs root";
    Ferrow::TemporaryDir dir;
    const QString path = dir.filePath("lock");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_FALSE(LockFile(path, false, kChecked).isLocked());
    EXPECT_TRUE(LockFile(path, false).isLocked());
}

TEST(BramwellVersionTest, LongFormNamesThePlatformAndItsShortVersion)
{
    const QByteArray shortForm = Ferrow::bramwellVersionString(Ferrow::VersionForm::Short);
    EXPECT_TRUE(QByteArray(shortForm).replace('.', "").toInt() > 0) << shortForm.constData();
    EXPECT_EQ(shortForm.count('.'), 2);
    const QByteArray longForm = Ferrow::bramwellVersionString();
    EXPECT_TRUE(longForm.startsWith("Bramwell platform " + shortForm + " (Qt ")) << longForm.constData();
}

} // namespace
