// Starts of the program that fail, as one table: each ends with its exit code and says why on standard
// error, where the user looks, and the log file keeps the reason as well where one can be written.
#include "ProgramFixture.h"

#include "server-app/BreviaServer.h"

#include "support/WaitFor.h"

#include "ferrow/TCPServerSocket.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

namespace {

using ProgramTest::DataFolder;

// A folder made read-only: as root a read-only bind mount of it onto itself (file permissions do not
// stop root), otherwise its permissions, down the whole tree.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString& path) : m_path(QFile::encodeName(path))
    {
        if (::geteuid() == 0) {
            if (::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) != 0) {
                m_error = std::strerror(errno);
                return;
            }
            m_mounted = true;
            if (::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                m_error = std::strerror(errno);
            return;
        }
        setWritable(false);
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
        else
            setWritable(true);
    }

    // Empty when the folder is read-only now.
    std::string error() const { return m_error; }

private:
    void setWritable(bool on)
    {
        const QString root = QFile::decodeName(m_path);
        const auto apply = [on](const QString& path) {
            QFile::Permissions p = QFile::permissions(path);
            const QFile::Permissions write = QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;
            QFile::setPermissions(path, on ? p | QFile::WriteOwner | QFile::WriteUser : p & ~write);
        };
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList paths{root};
        while (it.hasNext())
            paths << it.next();
        for (const QString& path : paths)
            apply(path);
    }

    QByteArray m_path;
    bool m_mounted = false;
    std::string m_error;
};

// What a case prepares before the program starts; it holds whatever must live for the run.
struct Preparation
{
    std::optional<BreviaServer::BreviaServer> lockHolder;
    std::unique_ptr<QTcpServer> portHolder;
    std::unique_ptr<ReadOnlyFolder> readOnly;
};

struct Case
{
    const char* name;
    // Writes the configuration (or not) and takes what the case needs; port is the configured public port.
    std::function<void(DataFolder&, quint16 port, Preparation&)> prepare;
    int exitCode;
    // Lines that standard error must hold; {config}, {data} and {port} are filled in.
    QStringList reasons;
    // Whether the log file in the data folder holds them as well.
    bool inLogFile;
};

Korrin::Settings proxied(const DataFolder& data, quint16 port)
{
    Korrin::Settings s = data.settings(port);
    s.setReverseProxyEnabled(true);
    s.setReverseProxyAddress(QStringLiteral("127.0.0.1"));
    s.setRestApiEnabled(true);
    return s;
}

void holdPort(quint16 port, Preparation& p)
{
    p.portHolder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(p.portHolder->listen(QHostAddress::LocalHost, port)) << p.portHolder->errorString().toStdString();
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramFailedStart : public ::testing::TestWithParam<Case> {
protected:
    DataFolder m_data;
};

TEST_P(ProgramFailedStart, EndsWithItsExitCodeAndSaysWhyOnStandardError)
{
    const Case& c = GetParam();
    const quint16 port = Ferrow::TCPServerSocket::randomOpenTCPPort();
    ASSERT_NE(port, 0);
    Preparation preparation;
    c.prepare(m_data, port, preparation);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;

    const ProgramTest::Outcome outcome =
        ProgramTest::runProgram({QStringLiteral("--server-config"), m_data.configPath()}, ProgramTest::baseEnvironment());
    // Standard error as log lines, without their times and thread ids.
    const QString err = ProgramTest::logLines(outcome.err).join(QLatin1Char('\n'));
    const QString logFile = ProgramTest::logLines(ProgramTest::logFiles(m_data.logFolder())).join(QLatin1Char('\n'));
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << err.toStdString() << logFile.toStdString();
    for (QString reason : c.reasons) {
        reason.replace(QStringLiteral("{config}"), m_data.configPath())
            .replace(QStringLiteral("{data}"), m_data.path())
            .replace(QStringLiteral("{port}"), QString::number(port));
        EXPECT_TRUE(err.contains(reason)) << reason.toStdString() << "\nstderr:\n" << err.toStdString();
        if (c.inLogFile) {
            EXPECT_TRUE(logFile.contains(reason)) << reason.toStdString() << "\nlog:\n" << logFile.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFailedStart,
    ::testing::Values(
        Case{"MissingConfiguration", [](DataFolder&, quint16, Preparation&) {}, 1,
             {"E BreviaServer::init # Configuration file does not exist: {config}"}, false},
        Case{"UnparsableConfiguration",
             [](DataFolder& data, quint16, Preparation&) {
                 ASSERT_TRUE(DataFolder::writeFile(data.configPath(), "[system\nthis is no setting\n"));
             },
             1, {"E BreviaServer::init # Failed to parse {config}"}, false},
        Case{"ConfigurationFailingItsChecks",
             [](DataFolder& data, quint16 port, Preparation&) {
                 Korrin::Settings s = data.settings(port);
                 s.setSqlEnabled(true);
                 ASSERT_TRUE(data.writeConfig(s));
             },
             1,
             {"E BreviaServer::verifySettings # Exactly one of SQL or JSON storage must be enabled.",
              "E BreviaServer::init # QV Brevia server failed to start with configuration file '{config}'"},
             true},
        Case{"LockHeldByAnotherServer",
             [](DataFolder& data, quint16 port, Preparation& p) {
                 ASSERT_TRUE(data.writeConfig(data.settings(port)));
                 p.lockHolder.emplace(QFileInfo(data.configPath()));
                 ASSERT_TRUE(p.lockHolder->isLocked());
             },
             1, {"E main # QV Brevia quadrelle server is already running"}, false},
        Case{"SyncPortHeldByAnotherProcess",
             [](DataFolder& data, quint16 port, Preparation& p) {
                 ASSERT_TRUE(data.writeConfig(data.settings(port)));
                 holdPort(port, p);
             },
             1,
             {"E KorrinServer::start # Opening TCP server at tcp://127.0.0.1:{port} failed",
              "E BreviaServerCore::start # Brevia server failed to start"},
             true},
        Case{"PublicPortOfTheProxyHeldByAnotherProcess",
             [](DataFolder& data, quint16 port, Preparation& p) {
                 ASSERT_TRUE(data.writeConfig(proxied(data, port)));
                 holdPort(port, p);
             },
             100,
             {"Listen on 127.0.0.1:{port} failed. Error: ",
              "E BreviaServerCore::startReverseProxy # Reverse proxy returned error 3"},
             true},
        Case{"RestFrontEndPortTaken",
             [](DataFolder& data, quint16 port, Preparation&) {
                 // Without the proxy the REST API listens on its own port; here the sync server holds it.
                 Korrin::Settings s = data.settings(port);
                 s.setRestApiEnabled(true);
                 s.setRestApiAddress(QStringLiteral("127.0.0.1"));
                 s.setRestapiPort(port);
                 ASSERT_TRUE(data.writeConfig(s));
             },
             100, {"ListenAndServe failed. Error: listen tcp 127.0.0.1:{port}: "}, true},
        Case{"AccountDatabaseThatDoesNotOpen",
             [](DataFolder& data, quint16 port, Preparation&) {
                 const Korrin::Settings s = data.settings(port);
                 ASSERT_TRUE(data.writeConfig(s));
                 ASSERT_TRUE(DataFolder::writeFile(s.jsonStorageRootDir() + QStringLiteral("/users.db"),
                                                   QByteArray(4096, 'x')));
             },
             1, {"E Could not connect to database", "E BreviaServerCore::start # Brevia server failed to start"}, true},
        Case{"ReadOnlyDataFolder",
             [](DataFolder& data, quint16 port, Preparation& p) {
                 // A data folder of an earlier run, then mounted read-only.
                 ASSERT_TRUE(data.writeConfig(data.settings(port)));
                 for (const char* folder : {"logs", "json", "assets"})
                     ASSERT_TRUE(QDir().mkpath(data.file(QLatin1String(folder))));
                 p.readOnly = std::make_unique<ReadOnlyFolder>(data.path());
                 ASSERT_EQ(p.readOnly->error(), "");
             },
             1,
             {"E BreviaServer::initLogging # Failed to open log file {data}/logs/",
              "E BreviaServer::init # Cannot write to {data}/json (json-storage/root-dir): "},
             false}),
    [](const auto& info) { return std::string(info.param.name); });

// A configuration file that does not exist is named on standard error, and the run opens no log of its
// own under the home folder.
TEST(ProgramStartWithoutItsConfiguration, NamesTheFileAndOpensNoLogUnderTheHomeFolder)
{
    DataFolder data;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = ProgramTest::baseEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    const ProgramTest::Outcome outcome =
        ProgramTest::runProgram({QStringLiteral("--server-config"), data.configPath()}, environment);
    const QString err = ProgramTest::logLines(outcome.err).join(QLatin1Char('\n'));
    EXPECT_EQ(outcome.exitCode, 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("E BreviaServer::init # Configuration file does not exist: ") + data.configPath()))
        << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("logs"))));
}

// A database that does not answer holds the start while the server tries again; each failed attempt
// is named on standard error meanwhile.
TEST(ProgramStartOnADatabaseThatDoesNotAnswer, SaysWhyOnStandardErrorWhileItWaits)
{
    DataFolder data;
    Korrin::Settings s = data.settings(Ferrow::TCPServerSocket::randomOpenTCPPort());
    s.setJsonStorageEnabled(false);
    s.setSqlEnabled(true);
    s.setValue(QStringLiteral("sql/hostname"), QStringLiteral("127.0.0.1"));
    // Nothing listens there: the port was free a moment ago.
    s.setValue(QStringLiteral("sql/port"), Ferrow::TCPServerSocket::randomOpenTCPPort());
    ASSERT_TRUE(data.writeConfig(s));
    ProgramTest::RunningProgram program({QStringLiteral("--server-config"), data.configPath()},
                                        ProgramTest::baseEnvironment(), data.logFolder());
    QByteArray err;
    const QString reason = QStringLiteral("E Could not connect to database: ");
    const bool said = TestSupport::waitFor([&] {
        err += program.process().readAllStandardError();
        return ProgramTest::logLines(err).join(QLatin1Char('\n')).contains(reason)
            || program.process().state() == QProcess::NotRunning;
    });
    EXPECT_TRUE(said && ProgramTest::logLines(err).join(QLatin1Char('\n')).contains(reason)) << err.toStdString();
}

} // namespace
