// The program on the JSON store with its data folder and its log on a small file system that fills up
// while a client works: flush answers wait until the disk has room again, the changes made meanwhile are
// stored then, and a stop while the disk is still full exits with 100 and says on stderr what was lost.
// The log file on the same disk keeps whole lines only. Mounting the file system needs root, as in CI.
#include "StoreFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace {

using ProgramTest::Store;
using TestSupport::TcpDocumentClient;
using namespace std::chrono_literals;

class ProgramFullDisk : public ProgramTest::StoreFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting the small file system needs root";
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(m_data.path()).constData(), "tmpfs", 0, "size=16m"), 0)
            << std::strerror(errno);
        m_mounted = true;
        StoreFixture::SetUp();
    }

    void TearDown() override
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_data.path()).constData(), MNT_DETACH);
    }

    QString fillerPath() const { return m_data.file(QStringLiteral("filler")); }

    // Takes every byte the file system has left.
    void fillTheDisk()
    {
        QFile filler(fillerPath());
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
        for (const qsizetype chunk : {qsizetype(1) << 20, qsizetype(4096), qsizetype(1)}) {
            const QByteArray bytes(chunk, 'f');
            while (filler.write(bytes) == chunk) {
            }
        }
    }

    void freeTheDisk() { ASSERT_TRUE(QFile::remove(fillerPath())); }

    // Waits for a log line, which goes to the file while it still takes lines and to stderr after;
    // stderr read so far is kept, and the program's end adds the rest.
    bool waitForLine(ProgramTest::RunningProgram& program, TcpDocumentClient& client, const QString& text)
    {
        const qsizetype seen = QString::fromUtf8(m_err + ProgramTest::logFiles(m_data.logFolder())).count(text);
        return client.pump(
            [&] {
                m_err += program.process().readAllStandardError();
                return QString::fromUtf8(m_err + ProgramTest::logFiles(m_data.logFolder())).count(text) > seen;
            },
            30s);
    }

    bool m_mounted = false;
    QByteArray m_err;
};

TEST_P(ProgramFullDisk, FlushesWaitWhileTheDiskIsFullAndAStopThenExitsWith100NamingTheLoss)
{
    const QByteArray id = seedDocument();
    auto program = startProgram();
    ASSERT_TRUE(program);
    {
        TcpDocumentClient client(url());
        ASSERT_TRUE(client.subscribe(id)) << client.failure();
        client.addNode("before-the-disk-filled");
        ASSERT_TRUE(client.flush());

        fillTheDisk();
        client.addNode("while-the-disk-was-full");
        ASSERT_TRUE(waitForLine(*program, client, QStringLiteral("The store cannot write"))) << m_err.toStdString();
        auto waiting = client.connection->flush();
        EXPECT_FALSE(client.pump([&] { return waiting.isReady(); }, 1500ms)) << "answered while the disk is full";
        freeTheDisk();
        EXPECT_TRUE(client.pump([&] { return waiting.isReady(); }, 30s)) << "not answered once the disk had room";
        EXPECT_TRUE(waiting.hasValue());

        fillTheDisk();
        client.addNode("lost-at-the-stop");
        ASSERT_TRUE(waitForLine(*program, client, QStringLiteral("The store cannot write"))) << m_err.toStdString();
    }
    program->signal(SIGTERM);
    const ProgramTest::Outcome stopped = program->finish();
    const QString err = QString::fromUtf8(m_err + stopped.err);
    const QByteArray log = ProgramTest::logFiles(m_data.logFolder());
    EXPECT_EQ(stopped.signal, 0);
    EXPECT_EQ(stopped.exitCode, 100) << err.toStdString();
    // The store's count goes to the file while its last page takes lines, else to stderr; the verdict
    // always goes to stderr.
    EXPECT_TRUE((err + QString::fromUtf8(log)).contains(QStringLiteral("changed documents in"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("The server stopped with accepted changes that could not be stored")))
        << err.toStdString();

    // The log holds whole lines only: a cut line shows as the next line's time stamp in its middle.
    static const QRegularExpression glued(QStringLiteral(".\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z? [DIWEF] "));
    for (const QByteArray& line : log.split('\n'))
        EXPECT_FALSE(glued.match(QString::fromUtf8(line)).hasMatch()) << "cut line: " << line.toStdString();

    freeTheDisk();
    const QStringList names = childNamesThroughProgram(id);
    EXPECT_TRUE(names.contains(QStringLiteral("before-the-disk-filled"))) << names.join(u',').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("while-the-disk-was-full"))) << names.join(u',').toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("lost-at-the-stop"))) << names.join(u',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramFullDisk, ::testing::Values(Store::Json), ProgramTest::storeName);

} // namespace
