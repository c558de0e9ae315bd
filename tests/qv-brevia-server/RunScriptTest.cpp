// scripts/run with an already built program: in an empty folder it makes the data folder and its
// configuration, the program listens on the printed port, a client connects, the REST API answers the
// server info on its loopback port, and SIGINT ends it with 0.
#include "support/server/TcpDocumentClient.h"
#include "ProgramProcess.h"

#include "support/HttpTestClient.h"
#include "support/WaitFor.h"

#include "ferrow/TCPServerSocket.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

TEST(RunScript, MakesItsDataFolderAndRunsTheProgramUntilSigint)
{
    QTemporaryDir folder;
    const quint16 port = Ferrow::TCPServerSocket::randomOpenTCPPort();
    QProcessEnvironment environment = ProgramTest::baseEnvironment();
    environment.insert(QStringLiteral("BREVIA_RUN_PROGRAM"), ProgramTest::programPath());
    environment.insert(QStringLiteral("BREVIA_RUN_PORT"), QString::number(port));
    QProcess script;
    script.setProcessEnvironment(environment);
    script.setWorkingDirectory(folder.path());
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral(BREVIA_SOURCE_DIR) + QStringLiteral("/scripts/run"), QStringList());
    ASSERT_TRUE(script.waitForStarted());

    // The script prints its banner in several writes; read until its last line so that every line
    // checked below has arrived, however the writes were split.
    QByteArray out;
    const QByteArray address = "Clients connect to tcp://127.0.0.1:" + QByteArray::number(port) + "\n";
    ASSERT_TRUE(TestSupport::waitFor([&] {
        out += script.readAll();
        return out.contains("Press Ctrl-C to stop it.\n") || script.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(out.contains(address)) << out.toStdString();

    const QString data = folder.filePath(QStringLiteral("brevia-data"));
    QFile config(data + QStringLiteral("/qv-brevia-server.ini"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray text = config.readAll();
    EXPECT_TRUE(text.contains("root-dir=" + data.toUtf8() + "/json-storage")) << text.toStdString();
    EXPECT_FALSE(text.contains("@")) << text.toStdString();
    {
        TestSupport::TcpDocumentClient client(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
        const bool connected = client.waitConnected();
        // When the program ended instead, its own lines and its log say why.
        out += script.readAll();
        ASSERT_TRUE(connected) << out.toStdString() << ProgramTest::logFiles(data + QStringLiteral("/logs")).toStdString();
    }
    // The reverse proxy serves the REST API on the same public port as the sync clients.
    EXPECT_TRUE(out.contains("REST API at http://127.0.0.1:" + QByteArray::number(port) + "/api/v1/")) << out.toStdString();
    TestSupport::HttpTestResponse info;
    TestSupport::waitFor([&] {
        info = TestSupport::HttpTestClient(port).get("/api/v1/server-info");
        // The REST front end may start listening after the banner; until then the proxy answers 502.
        return info.status != 0 && info.status != 502;
    });
    EXPECT_EQ(info.status, 200) << info.body.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(info.body).object().contains(QStringLiteral("server_id"))) << info.body.toStdString();
    ASSERT_GT(script.processId(), 0);
    ::kill(pid_t(script.processId()), SIGINT);
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0) << ProgramTest::logFiles(data + QStringLiteral("/logs")).toStdString();
    const QStringList log = ProgramTest::logLines(ProgramTest::logFiles(data + QStringLiteral("/logs")));
    EXPECT_TRUE(log.contains(QStringLiteral("I main # Exiting"))) << log.join(QLatin1Char('\n')).toStdString();
}
