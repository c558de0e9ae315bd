// scripts/run with an already built program: in an empty folder it makes the data folder and its
// configuration, the program listens on the printed port, a client connects, every address the script
// prints answers, the start logs no superseded key, and SIGINT ends it with 0. With TLS switched on and a
// dashboard folder named, the printed addresses are https ones that answer as well.
#include "support/server/TcpDocumentClient.h"
#include "ProgramProcess.h"

#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include "ferrow/TCPServerSocket.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

QString runScript()
{
    return QStringLiteral(BREVIA_SOURCE_DIR) + QStringLiteral("/scripts/run");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The HTTP status curl reads at the URL ("000" when nothing answered).
QString curlStatus(const QString& url)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--insecure"), QStringLiteral("--noproxy"),
                                        QStringLiteral("*"), QStringLiteral("--max-time"), QStringLiteral("20"),
                                        QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                        QStringLiteral("%{http_code}"), url});
    if (!curl.waitForFinished(30000))
        return QStringLiteral("(curl did not finish)");
    return QString::fromLatin1(curl.readAllStandardOutput());
}

// scripts/run in a folder of its own, making "brevia-data" there.
class RunScript : public ::testing::Test {
protected:
    QString data() const { return m_folder.filePath(QStringLiteral("brevia-data")); }
    QString config() const { return data() + QStringLiteral("/qv-brevia-server.ini"); }
    QStringList log() const { return ProgramTest::logLines(ProgramTest::logFiles(data() + QStringLiteral("/logs"))); }

    // Starts the script with the program and reads its banner; false when the script ended first.
    bool start(const QString& program)
    {
        QProcessEnvironment environment = ProgramTest::baseEnvironment();
        environment.insert(QStringLiteral("BREVIA_RUN_PROGRAM"), program);
        environment.insert(QStringLiteral("BREVIA_RUN_PORT"), QString::number(m_port));
        m_script = std::make_unique<QProcess>();
        m_script->setProcessEnvironment(environment);
        m_script->setWorkingDirectory(m_folder.path());
        m_script->setProcessChannelMode(QProcess::MergedChannels);
        m_script->start(QStringLiteral("bash"), {runScript()});
        if (!m_script->waitForStarted())
            return false;
        // The banner comes in several writes; read until its last line, however the writes were split.
        m_out.clear();
        TestSupport::waitFor([&] {
            m_out += m_script->readAll();
            return m_out.contains("Press Ctrl-C to stop it.\n") || m_script->state() == QProcess::NotRunning;
        });
        return m_out.contains("Press Ctrl-C to stop it.\n");
    }

    // The http and https addresses of the banner.
    QStringList printedUrls() const
    {
        static const QRegularExpression url(QStringLiteral("https?://[^\\s)]+"));
        QStringList urls;
        for (auto it = url.globalMatch(QString::fromUtf8(m_out)); it.hasNext();)
            urls << it.next().captured(0);
        return urls;
    }

    // Every printed address answers 200; until the REST front end listens behind the proxy, the proxy
    // answers 502.
    void expectPrintedUrlsAnswer()
    {
        const QStringList urls = printedUrls();
        ASSERT_FALSE(urls.isEmpty()) << m_out.toStdString();
        for (const QString& url : urls) {
            QString status;
            TestSupport::waitFor([&] {
                status = curlStatus(url);
                return status != QLatin1String("000") && status != QLatin1String("502");
            });
            EXPECT_EQ(status, QStringLiteral("200")) << url.toStdString() << "\n" << m_out.toStdString();
        }
    }

    // SIGINT ends the run in order with 0.
    void stopWithSigint()
    {
        ASSERT_GT(m_script->processId(), 0);
        ::kill(pid_t(m_script->processId()), SIGINT);
        ASSERT_TRUE(m_script->waitForFinished(60000));
        m_out += m_script->readAll();
        EXPECT_EQ(m_script->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_script->exitCode(), 0) << m_out.toStdString() << log().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log().contains(QStringLiteral("I main # Exiting"))) << log().join(QLatin1Char('\n')).toStdString();
    }

    QTemporaryDir m_folder;
    quint16 m_port = Ferrow::TCPServerSocket::randomOpenTCPPort();
    std::unique_ptr<QProcess> m_script;
    QByteArray m_out;
};

TEST_F(RunScript, MakesItsDataFolderAndRunsTheProgramUntilSigint)
{
    ASSERT_TRUE(start(ProgramTest::programPath())) << m_out.toStdString();
    const QByteArray port = QByteArray::number(m_port);
    ASSERT_TRUE(m_out.contains("Clients connect to tcp://127.0.0.1:" + port + "\n")) << m_out.toStdString();

    const QByteArray text = readFile(config());
    EXPECT_TRUE(text.contains("root-dir=" + data().toUtf8() + "/json-storage")) << text.toStdString();
    EXPECT_FALSE(text.contains("@")) << text.toStdString();
    // The comment reads as one about the file, not as one with the folder and the port filled in.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(';')) {
            EXPECT_FALSE(line.contains(data().toUtf8()) || line.contains(port)) << line.toStdString();
        }
    }
    {
        TestSupport::TcpDocumentClient client(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(m_port)));
        const bool connected = client.waitConnected();
        // When the program ended instead, its own lines and its log say why.
        m_out += m_script->readAll();
        ASSERT_TRUE(connected) << m_out.toStdString() << log().join(QLatin1Char('\n')).toStdString();
    }
    // The reverse proxy serves the REST API on the same public port as the sync clients.
    EXPECT_TRUE(printedUrls().contains(QStringLiteral("http://127.0.0.1:%1/api/v1/server-info").arg(m_port)))
        << m_out.toStdString();
    expectPrintedUrlsAnswer();
    stopWithSigint();
    for (const QString& line : log()) {
        EXPECT_FALSE(line.contains(QLatin1String("superseded"))) << line.toStdString();
    }
}

TEST_F(RunScript, WithTlsOnAndADashboardFolderPrintsHttpsAddressesThatAnswer)
{
    // A first run only writes the configuration; the program it runs ends at once.
    ASSERT_TRUE(start(QStringLiteral("/bin/true"))) << m_out.toStdString();
    ASSERT_TRUE(m_script->state() == QProcess::NotRunning || m_script->waitForFinished(60000));
    QByteArray text = readFile(config());
    const QString dashboard = m_folder.filePath(QStringLiteral("dashboard"));
    ASSERT_TRUE(QDir().mkpath(dashboard));
    {
        QFile index(dashboard + QStringLiteral("/index.html"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("<!doctype html><title>Dashboard</title>\n");
    }
    ASSERT_TRUE(text.contains("ssl-enabled=false\n") && text.contains(";web-client-path=")) << text.toStdString();
    // With TLS on, the program also listens for plain HTTP to redirect, on port 80 unless told otherwise;
    // another program on this machine may hold port 80, so the redirect gets a free port of its own.
    const QByteArray redirectPort = QByteArray::number(Ferrow::TCPServerSocket::randomOpenTCPPort());
    text.replace("ssl-enabled=false\n", "ssl-enabled=true\nhttp-redirect-port=" + redirectPort + "\n");
    text.replace(QByteArray(";web-client-path="), "web-client-path=" + dashboard.toUtf8() + "\n;was=");
    {
        QFile file(config());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    ASSERT_TRUE(start(ProgramTest::programPath())) << m_out.toStdString();
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(m_port);
    EXPECT_TRUE(m_out.contains("Clients connect to ssl://127.0.0.1:" + QByteArray::number(m_port) + "\n"))
        << m_out.toStdString();
    const QStringList urls = printedUrls();
    EXPECT_TRUE(urls.contains(base + QStringLiteral("/api/v1/server-info"))) << m_out.toStdString();
    EXPECT_TRUE(urls.contains(base + QStringLiteral("/"))) << m_out.toStdString();
    expectPrintedUrlsAnswer();
    stopWithSigint();
}

} // namespace
