/*
 * Saves altered settings into a temporary directory and judges the result from outside: by lstat,
 * a raw read, the directory listing or a fresh load. Each test starts from the same known ini
 * file, and the altered settings are loaded from it, so load and save are exercised as a pair. The
 * umask, the file size limit and the signal disposition belong to the whole process, so the tests
 * that alter them put them back before they assert the outcome of the save.
 */
#include "config/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Korrin::Settings;

namespace {

// A rewrite of the configuration file replaces it whole: mode and owner stay, and a failed write
// leaves the previous file as it was.
class SettingsSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("qv-brevia-server.ini"));
        writeRaw(path, original);
    }
    static void writeRaw(const QString& target, const QByteArray& content)
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }
    // Gives an empty array when the file cannot be opened, so a vanished file compares unequal to
    // the non-empty original.
    static QByteArray readRaw(const QString& target)
    {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static struct stat statOf(const QString& target)
    {
        // lstat does not follow links, which lets the link test see the link itself.
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(target).constData(), &st), 0);
        return st;
    }
    Settings changed() const
    {
        std::optional<Settings> settings = Settings::load(path);
        EXPECT_TRUE(settings);
        settings->setServerName(QStringLiteral("renamed"));
        return *settings;
    }
    // Hidden entries are listed too, so a leftover temporary with a leading dot would show up.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir dir;
    QString path;
    const QByteArray original = "[system]\nserver-name=original\n[sql]\npassword=secret\n";
};

TEST_F(SettingsSaveTest, RewriteKeepsTheFilesMode)
{
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664)}) {
        SCOPED_TRACE(mode);
        writeRaw(path, original);
        // chmod is not subject to the umask; a file created with 0664 under umask 022 would end up
        // as 0644.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        ASSERT_TRUE(changed().save(path));
        EXPECT_EQ(statOf(path).st_mode & 07777, mode);
        EXPECT_EQ(Settings::load(path)->serverName(), QStringLiteral("renamed"));
        EXPECT_EQ(Settings::load(path)->sqlPassword(), QStringLiteral("secret"));
    }
    EXPECT_EQ(entries(), QStringList{QStringLiteral("qv-brevia-server.ini")});
}

TEST_F(SettingsSaveTest, ANewFileIsReadableByOwnerAndGroupOnly)
{
    const QString fresh = dir.filePath(QStringLiteral("fresh.ini"));
    // With umask 027 even a file created with 0666 would come out as 0640, so the mask is cleared
    // to expose the mode that save itself leads to.
    const mode_t previous = ::umask(0);
    const bool saved = changed().save(fresh);
    ::umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(statOf(fresh).st_mode & 07777, mode_t(0640));
}

TEST_F(SettingsSaveTest, RewriteKeepsTheFilesOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a file to another owner needs root";
    // Differs from root's id 0, so a replacement that kept its creator as owner would be noticed.
    const uid_t owner = 65534;
    const gid_t group = 65534;
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
    ASSERT_TRUE(changed().save(path));
    const struct stat st = statOf(path);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
}

TEST_F(SettingsSaveTest, RewriteThroughASymbolicLinkReplacesTheTargetAndKeepsTheLink)
{
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    ASSERT_TRUE(QFile::link(path, link));
    ASSERT_TRUE(changed().save(link));
    // A rename onto the link's own path would leave a regular file here and the old name in the
    // target; the two checks rule out both.
    EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
    EXPECT_EQ(Settings::load(path)->serverName(), QStringLiteral("renamed"));
}

TEST_F(SettingsSaveTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryBehind)
{
    // The file size limit makes the write fail part-way; SIGXFSZ would end the process otherwise.
    Settings big = changed();
    big.setServerName(QString(256 * 1024, QLatin1Char('x')));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Only the soft limit drops, so raising it back needs no privilege. The name alone is 262144
    // characters, far over 4096 bytes.
    limited.rlim_cur = 4096;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool ok = big.save(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(readRaw(path), original);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("qv-brevia-server.ini")});
    // The content in memory is unchanged and can still be written once the write can succeed.
    ASSERT_TRUE(big.save(path));
    EXPECT_EQ(Settings::load(path)->serverName().size(), 256 * 1024);
}

TEST_F(SettingsSaveTest, SaveIntoAMissingDirectoryFails)
{
    EXPECT_FALSE(changed().save(dir.filePath(QStringLiteral("absent/qv-brevia-server.ini"))));
    EXPECT_EQ(readRaw(path), original);
}

} // namespace
