// The application object before and around the core: the configuration file's checks, the parts this
// build lacks, the single-instance lock under the temporary folder, and the drain of the SDK's
// main-thread queue at stop.
#include "ServerAppFixture.h"

#include "support/TraceCapture.h"

#include "server-app/BreviaServer.h"

#include "varnet/MainThread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

using ServerAppTest::Store;

namespace {

// Puts server objects through construction, init and stop, and checks what they return and log.
// Table cases write a configuration file, may take parts out of the server, and then compare the
// result of init and its logged reason. The lock tests need no start, because the lock is already
// taken or refused when the object is constructed and lasts as long as the object. One of them
// runs this same test program as a child process, which finds its configuration through the
// variable below. The stop tests start a whole server and then fill the executor that the process
// shares.
constexpr const char* kChildConfigVariable = "BREVIA_SERVER_APP_CHILD_CONFIG";

struct InitCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // Changes the written configuration of a JSON-store server; null writes no file.
    std::function<QByteArray(Korrin::Settings&)> configure;
    bool initResult;
    // {config} stands for the configuration file's absolute path.
    const char* expectedLine;
    // Set where the outcome hangs on file permissions, which do not bind root.
    bool needsNonRoot = false;
    // Runs the core without its REST back end, as a build without libCalloway would.
    bool withoutRestApiBackEnd = false;
    // Runs the server without libGantry's reverse proxy, as a build without it would.
    bool withoutReverseProxy = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const InitCase& c, std::ostream* os)
{
    *os << c.name;
}

// Turns settings into the text of their file by saving them to a temporary folder and reading them
// back. The text is returned by value, since the folder goes with the function.
QByteArray saved(Korrin::Settings& s)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    s.save(path);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

const std::vector<InitCase>& initCases()
{
    // Built on the first call, so the registration of the suite below can use it whatever the
    // order of static initialisation. The flags after the expected line are positional: "false,
    // true" means that root may run the case and that the REST back end is taken out.
    static const std::vector<InitCase> table{
        {"MissingFile", nullptr, false, "Configuration file does not exist: {config}"},
        {"Unparsable", [](Korrin::Settings&) { return QByteArray("[system\nport = 1\n"); }, false, "Failed to parse "},
        {"RestApiWithoutItsBackEnd",
         [](Korrin::Settings& s) {
             s.setRestApiEnabled(true);
             return saved(s);
         },
         false, "rest-api/enabled is true, but this build has no REST back end", false, true},
        {"ReverseProxyWithoutLibGantry",
         [](Korrin::Settings& s) {
             // The REST back end stays in place here, so the refusal has to come from the check of
             // the proxy.
             s.setRestApiEnabled(true);
             s.setReverseProxyEnabled(true);
             return saved(s);
         },
         false, "reverse-proxy/enabled is true, but this build has no reverse proxy", false, false, true},
        {"VerificationFailure",
         [](Korrin::Settings& s) {
             s.setSqlEnabled(true);
             return saved(s);
         },
         false, "QV Brevia server failed to start with configuration file '"},
        {"SelfSignedWhenTlsHasNoFiles",
         [](Korrin::Settings& s) {
             s.setSslAccessEnabled(true);
             return saved(s);
         },
         true, "so the server will generate and serve a SELF-SIGNED certificate for '"},
        {"OnlyOneCertificateFileGeneratesNothing",
         [](Korrin::Settings& s) {
             s.setSslAccessEnabled(true);
             // With this one entry set the outcome turns from the previous case's true to false: a
             // certificate file named alone is an error and does not lead to a generated
             // certificate.
             s.setValue(QStringLiteral("certificates/certificate-file"), s.root() + QStringLiteral("/c.pem"));
             return saved(s);
         },
         false, "SSL certificate must be configured to enable SSL or HTTPS"},
        {"ReadOnlyFileOnlyWarns", [](Korrin::Settings& s) { return saved(s); }, true, "Configuration file is read-only",
         true},
    };
    return table;
}

class BreviaServerInitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(BreviaServerInitTest, InitResultAndItsReason)
{
    const InitCase& c = GetParam();
    // The effective user id is asked for because it, not the real one, decides on access to files.
    if (c.needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "root may write to any file";
    QTemporaryDir root;
    const QString config = root.filePath(QStringLiteral("server.ini"));
    Korrin::Settings s = ServerAppTest::serverSettings(Store::Json, root.path(), nullptr);
    if (c.configure) {
        const QByteArray text = c.configure(s);
        ASSERT_TRUE(ServerAppTest::writeFile(config, text));
    }
    if (c.needsNonRoot)
        QFile::setPermissions(config, QFileDevice::ReadOwner);
    // Read before the server object exists, so a write by its constructor would show up as well as
    // one by init.
    const QByteArray before = QFileInfo::exists(config) ? [&] {
        QFile f(config);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }()
                                                        : QByteArray();

    // The braces matter: with parentheses this line would declare a function that takes a
    // QFileInfo.
    BreviaServer::BreviaServer server{QFileInfo(config)};
    // The parts are replaced before init, which is where a missing one has to be noticed. Starting
    // from the server's own set keeps the other parts as they are.
    if (c.withoutRestApiBackEnd || c.withoutReverseProxy) {
        BreviaServer::CoreComponents parts = server.components();
        if (c.withoutRestApiBackEnd)
            parts.makeRestApi = nullptr;
        if (c.withoutReverseProxy) {
            parts.startReverseProxy = nullptr;
            parts.stopReverseProxy = nullptr;
            parts.updateReverseProxySettings = nullptr;
        }
        server.setComponents(parts);
    }
    TestSupport::TraceCapture log;
    EXPECT_EQ(server.init(), c.initResult) << log.text().toStdString();
    const QByteArray expected = QByteArray(c.expectedLine).replace("{config}", QFileInfo(config).absoluteFilePath().toUtf8());
    EXPECT_GE(log.count(expected), 1) << log.text().toStdString();
    // In the case without a file the earlier content is empty, so a file that init created with
    // content in it would fail here too.
    if (QFileInfo::exists(config)) {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before); // init writes nothing to the configuration file
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BreviaServerInitTest, ::testing::ValuesIn(initCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BreviaServerLockTest, LockPathIsTheDigestOfTheAbsolutePathUnderTheTemporaryFolder)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    ASSERT_TRUE(ServerAppTest::writeFile(config, "[system]\n"));
    ASSERT_TRUE(QFile::link(config, link));

    BreviaServer::BreviaServer first{QFileInfo(config)};
    // SHA-224 gives 224 / 8 = 28 bytes, and two hex digits for each make the 56 characters checked
    // below. The hash is over the path's text, not over the content of the file.
    const QByteArray digest = QCryptographicHash::hash(config.toUtf8(), QCryptographicHash::Sha224).toHex();
    EXPECT_EQ(first.lockFilePath(), QDir::tempPath() + "/.qv-brevia-" + QString::fromLatin1(digest) + ".lock");
    EXPECT_EQ(digest.size(), 56);
    EXPECT_TRUE(first.isLocked());
    // The same file through a symbolic link has another path and so another lock.
    BreviaServer::BreviaServer throughLink{QFileInfo(link)};
    EXPECT_NE(throughLink.lockFilePath(), first.lockFilePath());
    EXPECT_TRUE(throughLink.isLocked());
}

TEST(BreviaServerLockTest, PlantedSymbolicLinkAtTheLockPathIsRefused)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    ASSERT_TRUE(ServerAppTest::writeFile(config, "[system]\n"));
    // A short-lived server tells the lock path. It is gone when the lambda returns, and its lock
    // with it, so the refusal below cannot be due to this probe.
    const QString lockPath = [&] {
        BreviaServer::BreviaServer probe{QFileInfo(config)};
        return probe.lockFilePath();
    }();
    // A lock file left at the path would make the creation of the link fail.
    QFile::remove(lockPath);
    // The target is never created, so the link dangles. Had the server followed it to create its
    // lock file, the target would exist at the end.
    const QString target = dir.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QFile::link(target, lockPath));
    {
        // The capture starts before the server is constructed because the symbolic link is
        // reported by the constructor; init then adds its own line.
        TestSupport::TraceCapture log;
        BreviaServer::BreviaServer server{QFileInfo(config)};
        EXPECT_FALSE(server.isLocked());
        EXPECT_EQ(log.count("symbolic link"), 1) << log.text().toStdString();
        EXPECT_FALSE(server.init());
        EXPECT_EQ(log.count("QV Brevia quadrelle server is already running"), 1);
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    // The lock path lies outside the test's own folder, so the link is not removed along with that
    // folder.
    QFile::remove(lockPath);
}

// The body of the other process: holds the lock of the configuration named in the environment until
// its standard input closes.
TEST(BreviaServerChildProcess, HoldsTheLock)
{
    const QString config = qEnvironmentVariable(kChildConfigVariable);
    // An ordinary run of the whole test program has no such variable and must not wait on standard
    // input here.
    if (config.isEmpty())
        GTEST_SKIP();
    BreviaServer::BreviaServer server{QFileInfo(config)};
    // std::endl flushes. Without that the word could stay in the buffer of the pipe while the
    // parent waits for it.
    std::cout << (server.isLocked() ? "LOCKED" : "REFUSED") << std::endl;
    std::string line;
    // Returns at a line or at the end of input. The server is destroyed only after this, so the
    // lock is held during the wait.
    std::getline(std::cin, line);
}

TEST(BreviaServerLockTest, AServerInAnotherProcessHoldsTheLockUntilItEnds)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    ASSERT_TRUE(ServerAppTest::writeFile(config, "[system]\n"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildConfigVariable), config);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=BreviaServerChildProcess.HoldsTheLock")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    // The output may come in pieces and has GoogleTest's own lines around the answer, so it is
    // collected and searched. A child that ends or stays silent for 20 s breaks the loop, and the
    // assertion below fails.
    while (!output.contains("LOCKED") && !output.contains("REFUSED") && child.waitForReadyRead(20000))
        output += child.readAllStandardOutput();
    ASSERT_TRUE(output.contains("LOCKED")) << output.constData();
    {
        BreviaServer::BreviaServer second{QFileInfo(config)};
        EXPECT_FALSE(second.isLocked());
    }
    // Ends the child's input, so its read returns and its server is destroyed. The lock is tried
    // again only after the process has finished.
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(20000));
    BreviaServer::BreviaServer afterwards{QFileInfo(config)};
    EXPECT_TRUE(afterwards.isLocked());
}

class BreviaServerStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config = m_root.filePath(QStringLiteral("server.ini"));
        ASSERT_TRUE(ServerAppTest::serverSettings(Store::Json, m_root.path(), nullptr).save(m_config));
        m_server = std::make_unique<BreviaServer::BreviaServer>(QFileInfo(m_config));
        m_server->setComponents(ServerAppTest::testComponents());
        ASSERT_TRUE(m_server->init());
        ASSERT_TRUE(m_server->start());
    }

    // Declared before the server, so it is destroyed after it and the folder outlives the server
    // that uses it.
    QTemporaryDir m_root;
    QString m_config;
    std::unique_ptr<BreviaServer::BreviaServer> m_server;
};

TEST_F(BreviaServerStopTest, StopRunsWhatTheServicesQueuedOnTheSdkMainThreadExecutor)
{
    std::atomic<int> ran{0};
    // Queued work that queues more while it runs, as completions of stopped services do.
    Varnet::mainThread()->add([&ran] {
        // One run for this work and one for the work it adds make 2. A stop that ran only what was
        // queued when it began would leave the count at 1.
        ++ran;
        Varnet::mainThread()->add([&ran] { ++ran; });
    });
    m_server->stop();
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(Varnet::mainThread()->isEmpty());
}

// Work that re-queues itself for ever cannot hold the stop: it gives up after its bound and says so.
TEST_F(BreviaServerStopTest, StopGivesUpOnAQueueThatNeverEmpties)
{
    auto stopRequeueing = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> requeue;
    // The lambda refers to the variable it is stored in, so that variable must stay alive until no
    // queued copy is left to run.
    requeue = [&requeue, stopRequeueing] {
        if (!*stopRequeueing)
            Varnet::mainThread()->add(requeue);
    };
    Varnet::mainThread()->add(requeue);
    TestSupport::TraceCapture log;
    m_server->stop();
    EXPECT_EQ(log.count("The SDK's main-thread queue was not empty after 30 s"), 1) << log.text().toStdString();
    *stopRequeueing = true;
    // With the flag set, work still queued runs without adding itself again, so the queue can
    // empty. This has to happen before the local function goes out of scope, and it keeps the
    // shared executor clear for later tests.
    while (!Varnet::mainThread()->run(1.0, 1.0)) {
    }
}

} // namespace
