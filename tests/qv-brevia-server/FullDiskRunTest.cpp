// The program on the JSON store with its data folder and its log on a small file system that fills up
// while a client works: flush answers wait until the disk has room again, the changes made meanwhile are
// stored then, and a stop while the disk is still full exits with 100 and says on stderr what was lost.
// The log file on the same disk keeps whole lines only. While the store cannot write, REST changes are
// answered 503 and commits refused, reads go on, and once a write succeeds changes are taken again and
// survive a restart. Mounting the file system needs root, as in CI.
#include "RestProgramFixture.h"

#include "client/NodeTransaction.h"

#include "support/FutureText.h"
#include "support/WaitFor.h"
#include "support/server/TestAccount.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

class ProgramFullDisk : public ProgramTest::RestProgramFixture {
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

const QString kAdminEmail = QStringLiteral("ada@example.org");
const QString kPassword = QStringLiteral("Seed-password-1");

// A commit of one new node under the replica's root; its outcome once the server answered.
Futures::Future<Futures::Unit> commitNode(TcpDocumentClient& client, const QByteArray& name)
{
    Futures::Future<Futures::Unit> committed = client.commitNode(name);
    EXPECT_TRUE(committed.isReady());
    return committed;
}

// The texts of a canvas's notes as the REST API lists them.
QStringList noteTexts(const TestSupport::HttpTestResponse& answer)
{
    QStringList texts;
    for (const QJsonValue& note : QJsonDocument::fromJson(answer.body).array())
        texts << note.toObject().value(QStringLiteral("text")).toString();
    texts.sort();
    return texts;
}

TEST_P(ProgramFullDisk, WhileTheStoreCannotWriteChangesAreRefusedAndReadsGoOnUntilAWriteSucceeds)
{
    const QByteArray id = seedDocument();
    {
        auto server = libraryServer();
        ASSERT_TRUE(server->start());
        ASSERT_GT(TestSupport::TestAccount::create(*server, QStringLiteral("Ada Admin"), kAdminEmail, kPassword, true).id, 0);
        server->stop();
    }
    writeRestConfig();
    auto program = startRestProgram();
    ASSERT_TRUE(program);
    const std::string token = login(kAdminEmail, kPassword);
    const TestSupport::HttpTestResponse made = call(token, "POST", "/api/v1/canvases", R"({"name":"Full disk"})");
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QByteArray notes =
        "/api/v1/canvases/" + QJsonDocument::fromJson(made.body).object().value(QStringLiteral("id")).toString().toUtf8() +
        "/notes";
    const auto addNote = [&](const char* text) {
        return call(token, "POST", notes, QByteArray(R"({"text":")") + text + "\"}");
    };
    ASSERT_EQ(addNote("before").status, 200);
    {
        TcpDocumentClient client(url());
        ASSERT_TRUE(client.subscribe(id)) << client.failure();
        ASSERT_TRUE(commitNode(client, "committed-before").hasValue());

        fillTheDisk();
        // Taken before the store knew, and stored once the disk has room again.
        client.addNode("taken-before-the-failure");
        ASSERT_TRUE(waitForLine(*program, client, QStringLiteral("The store cannot write"))) << m_err.toStdString();

        const TestSupport::HttpTestResponse refused = addNote("refused");
        EXPECT_EQ(refused.status, 503) << refused.body.constData();
        EXPECT_TRUE(refused.body.contains("The server cannot store changes now")) << refused.body.constData();
        const TestSupport::HttpTestResponse read = call(token, "GET", notes);
        EXPECT_EQ(read.status, 200) << read.body.constData();
        EXPECT_EQ(noteTexts(read), QStringList({QStringLiteral("before")}));
        Futures::Future<Futures::Unit> commit = commitNode(client, "refused-commit");
        ASSERT_TRUE(commit.isReady());
        EXPECT_TRUE(commit.hasException());
        EXPECT_NE(TestSupport::failureText(commit).find("The server cannot store changes now"), std::string::npos)
            << TestSupport::failureText(commit);

        // A refused change makes nothing: the first one taken once the store writes again is the only new one.
        freeTheDisk();
        EXPECT_TRUE(TestSupport::waitFor([&] { return addNote("after").status == 200; }, 60s));
        EXPECT_TRUE(commitNode(client, "committed-after").hasValue());
        ASSERT_TRUE(client.flush());
    }
    stop(program);

    program = startRestProgram();
    const std::string again = login(kAdminEmail, kPassword);
    EXPECT_EQ(noteTexts(call(again, "GET", notes)), QStringList({QStringLiteral("after"), QStringLiteral("before")}));
    stop(program);
    // Read back on the plain configuration, on which the program logs its completed start.
    ASSERT_TRUE(m_data.writeConfig(settings()));
    EXPECT_EQ(childNamesThroughProgram(id),
              QStringList({QStringLiteral("committed-after"), QStringLiteral("committed-before"),
                           QStringLiteral("taken-before-the-failure")}));
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramFullDisk, ::testing::Values(Store::Json), ProgramTest::storeName);

} // namespace
