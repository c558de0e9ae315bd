/*
 * Tests TLS connections against a local server with a self-signed certificate, and the loading of
 * CA certificates from a directory. Whether a connection was let through is judged by the opening
 * handshake bundle, which reaches the server only after the certificate was accepted. The suite's
 * key and certificate are made once and shared by its tests, while each test gets its own server
 * and manager.
 */
#include "ClientTestSupport.h"

#include "client/ConnectionManagerInternal.h"

#include "support/GoldenBytes.h"
#include "support/ScriptedPeer.h"
#include "support/TraceCapture.h"

#include "tolvik/TlsTools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ClientTest;

namespace {

// One self-signed certificate for 127.0.0.1 serves every case; minting an RSA key takes a while.
class ClientTls : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        ASSERT_TRUE(Tolvik::TlsTools::createSelfSignedCert(s_dir->filePath("key.pem"), s_dir->filePath("cert.pem"),
                                                           QStringLiteral("127.0.0.1")));
        QFile keyFile(s_dir->filePath("key.pem"));
        QFile certFile(s_dir->filePath("cert.pem"));
        ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
        s_key = new QSslKey(keyFile.readAll(), QSsl::Rsa);
        s_certificate = new QSslCertificate(certFile.readAll());
        // Qt reports unreadable certificate data as a null certificate and not as an error, so it
        // has to be checked here.
        ASSERT_FALSE(s_certificate->isNull());
    }

    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also works when the set-up stopped early.
        delete s_certificate;
        delete s_key;
        delete s_dir;
    }

    std::shared_ptr<Korrin::ClientToServerConnection> open(Korrin::ConnectionManager::TlsErrorCallback callback = nullptr)
    {
        return manager->openConnection(server.url("ssl"), false, QStringLiteral("t"), std::move(callback));
    }

    static QTemporaryDir* s_dir;
    static QSslKey* s_key;
    static QSslCertificate* s_certificate;

    MainThreadScope mainThread;
    // Reads the shared key and certificate at construction. This works because the suite's set-up
    // runs before the first fixture object is built.
    TestSupport::ScriptedTcpServer server{*s_certificate, *s_key};
    std::shared_ptr<Korrin::ConnectionManager> manager =
        std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
};

QTemporaryDir* ClientTls::s_dir = nullptr;
QSslKey* ClientTls::s_key = nullptr;
QSslCertificate* ClientTls::s_certificate = nullptr;

// Without an application handler, certificate errors are refused rather than silently accepted.
TEST_F(ClientTls, UntrustedCertificateWithoutHandlerIsRefused)
{
    auto connection = open();
    ASSERT_TRUE(waitFor([&] { return connection->state() == Korrin::ConnectionFailedTemporary; }));
    EXPECT_EQ(connection->latestErrorFlags().value(), 0x02u);
    // The server may have accepted the socket before the client gave up, so a peer is allowed, but
    // it must not have received a handshake bundle.
    for (const auto& peer : server.peers())
        EXPECT_TRUE(peer->receivedOn(0).empty());
}

TEST_F(ClientTls, CertificateNamedAfterTheHostIsTrusted)
{
    // The name has to be the one the certificate was made for; no error callback is needed then.
    manager->addCaCertificate(QStringLiteral("127.0.0.1"), *s_certificate);
    auto connection = open();
    ASSERT_TRUE(server.waitForPeers(1));
    ASSERT_TRUE(server.peers()[0]->waitForBundles(0, 1));
    EXPECT_BYTES_EQ(server.peers()[0]->receivedOn(0)[0], openingConnectBundle());
}

TEST_F(ClientTls, TheApplicationDecidesAboutCertificateErrors)
{
    // The server lives through both rounds and keeps its earlier peers, so the accepting round
    // looks at the newest one.
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        int calls = 0;
        std::shared_ptr<Korrin::ClientToServerConnection> seen;
        auto connection = open([&](std::shared_ptr<Korrin::ClientToServerConnection> c, QList<QSslError> errors,
                                   std::function<void(bool)> decide) {
            ++calls;
            seen = c;
            EXPECT_FALSE(errors.isEmpty());
            decide(accept);
        });
        if (accept) {
            ASSERT_TRUE(waitFor([&] {
                return !server.peers().empty() && !server.peers().back()->receivedOn(0).empty();
            }));
        } else {
            ASSERT_TRUE(waitFor([&] { return connection->state() == Korrin::ConnectionFailedTemporary; }));
        }
        // The application is asked once per connection attempt, with all errors in one list, and
        // gets the very connection that open() returned.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, connection);
        // Lets go of the extra reference taken in the callback before the connection is closed.
        seen.reset();
        connection->close();
    }
}

TEST(ConnectionManagerCertificates, DirectoryFilesAreNamedWithoutTheirSuffixesAndLaterFilesWin)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(Tolvik::TlsTools::createSelfSignedCert(dir.filePath("k1"), dir.filePath("first.pem"),
                                                       QStringLiteral("first.example")));
    ASSERT_TRUE(Tolvik::TlsTools::createSelfSignedCert(dir.filePath("k2"), dir.filePath("second.pem"),
                                                       QStringLiteral("second.example")));
    // "ca1.cert" and "ca1.cert.pem" both reduce to the name "ca1" but hold different certificates,
    // so the host name inside tells which file won.
    ASSERT_TRUE(QFile::copy(dir.filePath("first.pem"), dir.filePath("ca1.cert")));
    ASSERT_TRUE(QFile::copy(dir.filePath("second.pem"), dir.filePath("ca1.cert.pem")));
    ASSERT_TRUE(QFile::copy(dir.filePath("first.pem"), dir.filePath("solo.cert.pem")));
    QFile broken(dir.filePath("broken.cert"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Has a matching suffix but unreadable content: it must be traced and skipped without ending
    // the scan.
    broken.write("not a certificate");
    broken.close();

    auto manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
    TestSupport::TraceCapture trace;
    manager->readCaCertificatesFromDirectory(dir.path());
    const QSslCertificate ca1 = manager->caCertificate(QStringLiteral("ca1"));
    ASSERT_FALSE(ca1.isNull());
    // ca1.cert.pem comes after ca1.cert in the listing.
    EXPECT_EQ(ca1.subjectAlternativeNames().values(QSsl::DnsEntry), QStringList{QStringLiteral("second.example")});
    EXPECT_FALSE(manager->caCertificate(QStringLiteral("solo")).isNull());
    EXPECT_TRUE(manager->caCertificate(QStringLiteral("broken")).isNull());
    // A plain ".pem" file is not picked up, so neither "first.pem" nor "second.pem" is registered.
    EXPECT_TRUE(manager->caCertificate(QStringLiteral("first")).isNull());
    EXPECT_EQ(trace.count("could not be parsed"), 1) << trace.text().constData();
    // The number counts files and not names: the two files for "ca1" and the one for "solo" make
    // 3, though only two names result.
    EXPECT_EQ(trace.count("Loaded 3 SSL certificates from"), 1) << trace.text().constData();
}

} // namespace
