/*
 * Tests the file name helpers, the lock file, the platform paths and the choice of a free TCP port
 * against the real file system, processes and sockets. Most file work happens in a TemporaryDir,
 * so tests share no paths. The path tests change environment variables of the whole process
 * through EnvOverride, which puts them back at the end of its scope. The lock tests depend on
 * order: a lock is shown to be refused while held, then released, then taken again.
 */
#include "ferrow/CacheManager.h"
#include "ferrow/FileUtils.h"
#include "ferrow/LockFile.h"
#include "ferrow/PlatformUtils.h"
#include "ferrow/TCPServerSocket.h"
#include "ferrow/TemporaryDir.h"
#include "support/LockWaitOverride.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>

using namespace Ferrow;

namespace {

// Creates an empty file, or empties an existing one. A failed ASSERT returns from this helper
// only, so the calling test goes on.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(FileUtilsTest, CleanFilenameReplacesUnsafeCharacters)
{
    // Only a name made up wholly of dots has its dots replaced: ".." becomes "--", while "../etc"
    // loses just its slash and becomes "..-etc". Letters outside ASCII are kept.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"server.example.com", "server.example.com"},
        {"a/b\\c", "a-b-c"},
        {QString::fromUtf8("tab\there\nnl"), "tab-here-nl"},
        {QString("nul") + QChar(0) + "x", "nul-x"},
        {QString::fromUtf8("del\x7f"), "del-"},
        {"..", "--"},
        {".", "-"},
        {"../etc", "..-etc"},
        {QString::fromUtf8("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(FileUtils::cleanFilename(c.in, "-", 256), c.out);
    }
}

TEST(FileUtilsTest, CleanFilenameCutsAtAUtf8Boundary)
{
    // The limit counts UTF-8 bytes. The two-byte character would take bytes 256 and 257, so it is
    // dropped whole and 255 bytes remain, not 256 with half a character at the end.
    const QString text = QString(255, QLatin1Char('x')) + QString::fromUtf8("\xc3\xa9") + "tail";
    const QString cleaned = FileUtils::cleanFilename(text, "-", 256);
    EXPECT_EQ(cleaned, QString(255, QLatin1Char('x')));
    EXPECT_LE(cleaned.toUtf8().size(), 256);
    // Replacements count toward the limit too.
    EXPECT_EQ(FileUtils::cleanFilename(QString(300, QLatin1Char('/')), "-", 256).size(), 256);
}

TEST(FileUtilsTest, MakeFilenameUniquePicksTheSmallestFreeNumber)
{
    TemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("export.qvbrevia");
    EXPECT_EQ(FileUtils::makeFilenameUnique(path), path);
    touch(path);
    EXPECT_EQ(FileUtils::makeFilenameUnique(path), dir.filePath("export (1).qvbrevia"));
    touch(dir.filePath("export (1).qvbrevia"));
    // Leaves a gap at 2, which tells a search upwards from 1 apart from one that takes the highest
    // number plus one and would give 4.
    touch(dir.filePath("export (3).qvbrevia"));
    EXPECT_EQ(FileUtils::makeFilenameUnique(path), dir.filePath("export (2).qvbrevia"));

    // Without an extension the number goes at the end, and the leading dot of ".profile" does not
    // start an extension.
    touch(dir.filePath("README"));
    EXPECT_EQ(FileUtils::makeFilenameUnique(dir.filePath("README")), dir.filePath("README (1)"));
    touch(dir.filePath(".profile"));
    EXPECT_EQ(FileUtils::makeFilenameUnique(dir.filePath(".profile")), dir.filePath(".profile (1)"));
    // A dangling symbolic link occupies its name too.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dir.filePath("link.txt")).constData()), 0);
    // QFileInfo::exists() follows links and reports false for this one, so it alone cannot tell
    // that the name is taken.
    EXPECT_EQ(FileUtils::makeFilenameUnique(dir.filePath("link.txt")), dir.filePath("link (1).txt"));
}

TEST(LockFileTest, SecondLockOnTheSameFileFailsUntilReleased)
{
    TemporaryDir dir;
    // The folder "sub" does not exist yet, so taking the lock has to create it.
    const QString path = dir.filePath("sub/lock");
    auto first = std::make_unique<LockFile>(path, false);
    ASSERT_TRUE(first->isLocked());
    EXPECT_TRUE(QFileInfo::exists(path));
    // The refusal must hold inside one process too. POSIX record locks belong to the process and
    // would let this second lock succeed.
    LockFile second(path, false);
    EXPECT_FALSE(second.isLocked());
    first->unlock();
    EXPECT_FALSE(first->isLocked());
    LockFile third(path, false);
    EXPECT_TRUE(third.isLocked());
    first.reset();
    {
        LockFile scoped(dir.filePath("other"), true);
        EXPECT_TRUE(scoped.isLocked());
    }
    // Does not wait, so it succeeds only if the destructor above has already let go of the file.
    EXPECT_TRUE(LockFile(dir.filePath("other"), false).isLocked()); // released by destruction
}

TEST(LockFileTest, LockHeldByAnotherProcessIsRefusedAndFreedWhenItDies)
{
    TemporaryDir dir;
    const QString path = dir.filePath("lock");
    QProcess holder;
    // The shell runs only once flock has the lock, so its output signals that the file is held. It
    // then blocks on its input and keeps the lock until the process is killed.
    holder.start("flock", {path, "sh", "-c", "echo locked; read line"});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_FALSE(LockFile(path, false).isLocked());
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(10000));
    // Waits, because the shell started by flock inherits the open lock file and may live a moment
    // longer than the killed process.
    EXPECT_TRUE(LockFile(path, true).isLocked());
}

// A waiting lock on a held file retries for the wait time, ten seconds unless set, then gives up.
TEST(LockFileTest, AWaitingLockGivesUpAfterTheWaitTime)
{
    EXPECT_EQ(LockFile::waitTime(), std::chrono::milliseconds(10000));
    TemporaryDir dir;
    const QString path = dir.filePath("lock");
    LockFile held(path, false);
    ASSERT_TRUE(held.isLocked());
    TestSupport::LockWaitOverride shortWait(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    LockFile waiting(path, true);
    EXPECT_FALSE(waiting.isLocked());
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    held.unlock();
    EXPECT_TRUE(LockFile(path, true).isLocked());
}

TEST(LockFileTest, UnopenablePathIsNotLocked)
{
    // Nothing can be created under /proc, not even by root, so the open fails for any user.
    EXPECT_FALSE(LockFile("/proc/forbidden/lock", false).isLocked());
}

// Sets an environment variable for one scope and restores it on destruction. Nested overrides of
// one variable unwind correctly because locals are destroyed in reverse order. The name is kept as
// a pointer, so it must outlive the object; the callers pass literals.
class EnvOverride {
public:
    EnvOverride(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name))
    {
        // Asked before qputenv(), which would make it true in every case. qgetenv() gives an empty
        // array for an unset variable as well as an empty one, so this flag decides between
        // restoring and unsetting.
        m_had = qEnvironmentVariableIsSet(name);
        qputenv(name, value);
    }
    ~EnvOverride()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had = false;
};

TEST(PlatformUtilsTest, PathsFollowTheXdgVariables)
{
    TemporaryDir dir;
    {
        EnvOverride data("XDG_DATA_HOME", dir.path().toUtf8());
        const QString path = PlatformUtils::getModuleUserDataPath("qv-brevia-server/json-storage", true);
        EXPECT_EQ(path, dir.path() + "/qv-brevia-server/json-storage");
        EXPECT_TRUE(QFileInfo(path).isDir());
        EnvOverride cache("XDG_CACHE_HOME", dir.path().toUtf8());
        EXPECT_EQ(CacheManager::instance()->cacheRoot(), dir.path() + "/quadrelle");
    }
    EnvOverride home("HOME", dir.path().toUtf8());
    // The XDG rules allow only absolute paths here, so the relative value is ignored and the path
    // falls back to .local/share under HOME.
    EnvOverride data("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(PlatformUtils::getModuleUserDataPath("m", false), dir.path() + "/.local/share/m");
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/.local/share/m"));
    EXPECT_TRUE(CacheManager::instance()->removeFromCache(dir.path(), false).isEmpty());
}

TEST(PlatformUtilsTest, ExecutableAndLibraryPaths)
{
    const QFileInfo exe(PlatformUtils::getExecutablePath());
    EXPECT_TRUE(exe.isAbsolute());
    // Tied to the name of the test program; renaming it breaks this check.
    EXPECT_EQ(exe.fileName(), QStringLiteral("FerrowTests"));
    EXPECT_TRUE(PlatformUtils::libraryFilePath().contains("libFerrow"));
}

TEST(TCPServerSocketTest, RandomPortIsFreeOnLoopback)
{
    // A test running in parallel may take the port between the choice and the listen; a port that
    // the function itself leaves bound, or one that is never free, fails every attempt.
    constexpr int kAttempts = 5;
    QStringList refused;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const quint16 port = TCPServerSocket::randomOpenTCPPort();
        // Port 0 would make listen() pick a port by itself, so it must be ruled out first.
        ASSERT_NE(port, 0);
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, port)) {
            EXPECT_EQ(server.serverPort(), port);
            return;
        }
        refused << QStringLiteral("%1: %2").arg(port).arg(server.errorString());
    }
    FAIL() << "no chosen port could be listened on: " << refused.join(QStringLiteral("; ")).toStdString();
}

} // namespace
