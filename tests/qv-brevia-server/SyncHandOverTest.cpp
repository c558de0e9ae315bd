// Sync clients on the program's public port, which hands them to its own sync server: in plain, the
// client's socket itself; with TLS on, the socket with its TLS session. Clients log in, subscribe, see each
// other's changes and come back; a client whose connection is cut goes while the others go on; the sync
// server logs each client's own address; plain sync is refused while TLS is on.
#include "StoreFixture.h"

#include "support/TestCertificates.h"
#include "support/WaitFor.h"
#include "support/server/HandShakePeer.h"

#include "client/ClientToServerConnection.h"
#include "tolvik/TransportManagerQIODevice.h"
#include "tolvik/WireFormat.h"

#include <QTcpSocket>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using ProgramTest::Store;
using TestSupport::TcpDocumentClient;

class ProgramSyncHandOver : public ProgramTest::StoreFixture
{
protected:
    // The proxy on the fixture's port; with TLS, a certificate of its own that the clients trust.
    void writeConfig(bool withTls)
    {
        Korrin::Settings s = proxySettings();
        if (withTls) {
            // The clients trust a certificate of the host's name in the folder.
            const TestCertificates::Identity identity = TestCertificates::server("127.0.0.1", 3600, "IP:127.0.0.1");
            const QString cert = m_data.file(QStringLiteral("trusted/127.0.0.1.cert.pem"));
            const QString key = m_data.file(QStringLiteral("server.key.pem"));
            ASSERT_TRUE(ProgramTest::DataFolder::writeFile(cert, identity.certPem));
            ASSERT_TRUE(ProgramTest::DataFolder::writeFile(key, identity.keyPem));
            s.setSslAccessEnabled(true);
            // With TLS the proxy would also redirect plain HTTP from port 80, which tests side by side cannot share.
            s.setHttpRedirectEnabled(false);
            s.setValue(QStringLiteral("certificates/certificate-file"), cert);
            s.setValue(QStringLiteral("certificates/certificate-key-file"), key);
        }
        ASSERT_TRUE(m_data.writeConfig(s));
    }

    std::unique_ptr<ProgramTest::RunningProgram> start()
    {
        auto program = std::make_unique<ProgramTest::RunningProgram>(
            QStringList{QStringLiteral("--server-config"), m_data.configPath()}, ProgramTest::baseEnvironment(),
            m_data.logFolder());
        EXPECT_TRUE(program->waitForLog(QStringLiteral("reverse proxy started (server ready)")))
            << ProgramTest::logFiles(m_data.logFolder()).toStdString();
        // The proxy's thread binds the public port after that line.
        EXPECT_TRUE(TestSupport::waitFor(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
                return probe.waitForConnected(1000);
            },
            std::chrono::seconds(30)));
        return program;
    }

    std::unique_ptr<TcpDocumentClient> client(bool withTls) const
    {
        if (!withTls)
            return std::make_unique<TcpDocumentClient>(url());
        return std::make_unique<TcpDocumentClient>(QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(m_port)),
                                                   m_data.file(QStringLiteral("trusted")));
    }

    // Two clients see each other's changes; the first leaves and a new one finds both changes and is seen
    // by the one that stayed. The sync server logs every login with the client's address.
    void clientsSeeEachOthersChanges(bool withTls)
    {
        const QByteArray id = seedDocument();
        writeConfig(withTls);
        auto program = start();
        {
            auto stays = client(withTls);
            ASSERT_TRUE(stays->subscribe(id)) << stays->failure();
            {
                auto leaves = client(withTls);
                ASSERT_TRUE(leaves->subscribe(id)) << leaves->failure();
                leaves->addNode("from-the-first");
                ASSERT_TRUE(leaves->flush());
                stays->addNode("from-the-second");
                ASSERT_TRUE(stays->flush());
                EXPECT_TRUE(leaves->pump([&] { return leaves->child("from-the-second") != nullptr; }));
                EXPECT_TRUE(stays->pump([&] { return stays->child("from-the-first") != nullptr; }));
            }
            auto comes = client(withTls);
            ASSERT_TRUE(comes->subscribe(id)) << comes->failure();
            EXPECT_NE(comes->child("from-the-first"), nullptr);
            EXPECT_NE(comes->child("from-the-second"), nullptr);
            comes->addNode("from-the-third");
            ASSERT_TRUE(comes->flush());
            EXPECT_TRUE(stays->pump([&] { return stays->child("from-the-third") != nullptr; }));
        }
        program->signal(SIGTERM);
        const ProgramTest::Outcome outcome = program->finish();
        EXPECT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
        EXPECT_EQ(outcome.count(QStringLiteral("New server connection created to 127.0.0.1,")), 3)
            << outcome.logText().toStdString();
    }
};

TEST_P(ProgramSyncHandOver, PlainClientsSeeEachOthersChangesAndAClientThatComesBackFindsThem)
{
    clientsSeeEachOthersChanges(false);
}

TEST_P(ProgramSyncHandOver, TlsClientsSeeEachOthersChangesAndAClientThatComesBackFindsThem)
{
    clientsSeeEachOthersChanges(true);
}

// Cuts the client's connection with a reset, as a lost network would: no closing frame, no TLS alert.
void cutConnection(TcpDocumentClient& client)
{
    const auto transport = std::dynamic_pointer_cast<Tolvik::TransportManagerQIODevice>(client.connection->transport());
    ASSERT_NE(transport, nullptr);
    auto* socket = qobject_cast<QAbstractSocket*>(transport->device());
    ASSERT_NE(socket, nullptr);
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    socket->abort();
}

// A client whose connection is cut leaves the server, which goes on serving the others: the one that stayed
// and a new one see each other's changes.
TEST_P(ProgramSyncHandOver, ATlsClientWhoseConnectionIsCutLeavesAndTheOthersGoOn)
{
    const QByteArray id = seedDocument();
    writeConfig(true);
    auto program = start();
    auto stays = client(true);
    ASSERT_TRUE(stays->subscribe(id)) << stays->failure();
    {
        auto cut = client(true);
        ASSERT_TRUE(cut->subscribe(id)) << cut->failure();
        cut->addNode("before-the-cut");
        ASSERT_TRUE(cut->flush());
        EXPECT_TRUE(stays->pump([&] { return stays->child("before-the-cut") != nullptr; }));
        cutConnection(*cut);
        EXPECT_TRUE(program->waitForLog(QStringLiteral("now there are 1 connections")))
            << ProgramTest::logFiles(m_data.logFolder()).toStdString();
    }
    auto comes = client(true);
    ASSERT_TRUE(comes->subscribe(id)) << comes->failure();
    EXPECT_NE(comes->child("before-the-cut"), nullptr);
    comes->addNode("after-the-cut");
    ASSERT_TRUE(comes->flush());
    EXPECT_TRUE(stays->pump([&] { return stays->child("after-the-cut") != nullptr; }));
    stays->addNode("from-the-one-that-stayed");
    ASSERT_TRUE(stays->flush());
    EXPECT_TRUE(comes->pump([&] { return comes->child("from-the-one-that-stayed") != nullptr; }));
    comes.reset();
    stays.reset();
    program->signal(SIGTERM);
    const ProgramTest::Outcome outcome = program->finish();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
    EXPECT_EQ(outcome.count(QStringLiteral("New server connection created to 127.0.0.1,")), 3)
        << outcome.logText().toStdString();
}

// A client from another loopback address than the proxy's own: the sync server reads that address from
// the socket it was handed.
TEST_P(ProgramSyncHandOver, TheSyncServerLogsTheClientsOwnAddress)
{
    seedDocument();
    writeConfig(false);
    auto program = start();
    auto peer = TestSupport::HandShakePeer::tcp(m_port, QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.23"));
    peer->send(TestSupport::HandShakePeer::Script().initKey().connect({"3.2.0"}).credentials({}));
    EXPECT_TRUE(peer->waitForBundles(1, std::chrono::seconds(30)));
    EXPECT_TRUE(program->waitForLog(QStringLiteral("New server connection created to 127.0.0.23")))
        << ProgramTest::logFiles(m_data.logFolder()).toStdString();
    peer.reset();
    program->signal(SIGTERM);
    EXPECT_EQ(program->finish().exitCode, 0);
}

// With TLS on, a sync client in plain gets the refusal and the end of its connection.
TEST_P(ProgramSyncHandOver, WithTlsOnAPlainSyncClientIsRefused)
{
    seedDocument();
    writeConfig(true);
    auto program = start();
    QTcpSocket plain;
    plain.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    ASSERT_TRUE(plain.waitForConnected(20000)) << plain.errorString().toStdString();
    plain.write(Tolvik::Wire::preamble());
    QByteArray answer;
    while (plain.state() == QAbstractSocket::ConnectedState && plain.waitForReadyRead(20000))
        answer += plain.readAll();
    answer += plain.readAll();
    EXPECT_EQ(answer, QByteArray("Error:This Brevia Haven server doesn't support unencrypted TCP connections") + '\0');
    program->signal(SIGTERM);
    const ProgramTest::Outcome outcome = program->finish();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
    EXPECT_EQ(outcome.count(QStringLiteral("New server connection created")), 0) << outcome.logText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramSyncHandOver, ::testing::Values(Store::Json), ProgramTest::storeName);

} // namespace
