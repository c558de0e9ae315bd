// The program with libGantry's reverse proxy on the public port: a sync client reaches the server through
// the proxy and its change outlives the orderly stop, a client that connects as soon as the program says
// it is ready is answered, with TLS and without, and a public port that another process holds ends the
// run with exit code 100 once the proxy reports its failure.
#include "StoreFixture.h"

#include <QSslSocket>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using ProgramTest::Store;
using TestSupport::TcpDocumentClient;

class ProgramProxyRun : public ProgramTest::StoreFixture {
protected:
    std::unique_ptr<ProgramTest::RunningProgram> startProxiedProgram()
    {
        auto program = std::make_unique<ProgramTest::RunningProgram>(
            QStringList{QStringLiteral("--server-config"), m_data.configPath()}, ProgramTest::baseEnvironment(),
            m_data.logFolder());
        return program;
    }
};

TEST_P(ProgramProxyRun, AClientThroughTheProxyCommitsAChangeThatOutlivesTheStop)
{
    const QByteArray id = seedDocument();
    writeProxyConfig();
    {
        auto program = startProxiedProgram();
        ASSERT_TRUE(program->waitForLog(QStringLiteral("reverse proxy started (server ready)")))
            << ProgramTest::logFiles(m_data.logFolder()).toStdString();
        {
            TcpDocumentClient client(url());
            ASSERT_TRUE(client.subscribe(id)) << client.failure();
            client.addNode("through-the-proxy");
            ASSERT_TRUE(client.flush());
        }
        program->signal(SIGTERM);
        const ProgramTest::Outcome outcome = program->finish();
        EXPECT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
        EXPECT_EQ(outcome.count(QStringLiteral("Reverse proxy returned error")), 0) << outcome.logText().toStdString();
    }
    // Without the proxy the change is read back straight from the sync port.
    ASSERT_TRUE(m_data.writeConfig(settings()));
    EXPECT_TRUE(childNamesThroughProgram(id).contains(QStringLiteral("through-the-proxy")));
}

TEST_P(ProgramProxyRun, AClientThatConnectsWhenTheServerIsReadyIsAnswered)
{
    seedDocument();
    const QString web = m_data.file(QStringLiteral("web"));
    ASSERT_TRUE(ProgramTest::DataFolder::writeFile(web + QStringLiteral("/index.html"), "<html>web</html>"));
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        clearLogs();
        Korrin::Settings s = proxySettings();
        s.setValue(QStringLiteral("reverse-proxy/web-client-path"), web);
        s.setSslAccessEnabled(tls);
        // The plain-HTTP redirect would need port 80, which tests side by side cannot share.
        s.setHttpRedirectEnabled(false);
        ASSERT_TRUE(m_data.writeConfig(s));
        auto program = startProxiedProgram();
        ASSERT_TRUE(program->waitForLog(QStringLiteral("reverse proxy started (server ready)")))
            << ProgramTest::logFiles(m_data.logFolder()).toStdString();
        // One attempt, made at once: the port takes connections by the time the line is written.
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (tls)
            client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
        else
            client.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        const bool opened = tls ? client.waitForEncrypted(30000) : client.waitForConnected(30000);
        ASSERT_TRUE(opened) << client.errorString().toStdString();
        client.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        while (!answer.contains("<html>web</html>") && client.waitForReadyRead(30000))
            answer += client.readAll();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
        EXPECT_TRUE(answer.contains("<html>web</html>")) << answer.toStdString();
        program->signal(SIGTERM);
        EXPECT_EQ(program->finish().exitCode, 0);
    }
}

TEST_P(ProgramProxyRun, APublicPortHeldByAnotherProcessEndsTheRunWithExitCode100)
{
    seedDocument();
    QTcpServer holder;
    writeProxyConfig();
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, m_port)) << holder.errorString().toStdString();
    auto program = startProxiedProgram();
    const ProgramTest::Outcome outcome = program->finish();
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exitCode, 100) << outcome.logText().toStdString();
    EXPECT_GE(outcome.count(QStringLiteral("Reverse proxy returned error")), 1) << outcome.logText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramProxyRun, ::testing::Values(Store::Json, Store::Postgres),
                         ProgramTest::storeName);

} // namespace
