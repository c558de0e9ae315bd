/*
 * Checks how Settings::sslConfiguration turns the certificate, key and chain files named in the
 * settings into a QSslConfiguration, and what it reports when it cannot. The suite generates its
 * identities once; each test writes the PEM files it needs into its own temporary directory and
 * points a Settings object at them. Where messages matter, a TraceCapture is alive while the
 * configuration is built and its entries are compared as a whole, so an extra message fails the
 * test as well. The last test uses the result in a real TLS handshake over the loopback interface.
 */
#include "config/Settings.h"

#include "support/TestCertificates.h"
#include "support/TraceCapture.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Korrin::Settings;

namespace {

// The identities are shared by the tests, which only read them. The directory is new for each
// test, so file names can recur between tests.
class SslConfigurationTest : public ::testing::Test {
protected:
    // One set of keys for the whole suite: RSA key generation is the slow part.
    static void SetUpTestSuite()
    {
        // The order matters: each identity further down the chain takes the pointer of the one
        // above it, and a pointer not yet filled would be null, which is what the root itself
        // passes.
        root = std::make_unique<TestCertificates::Identity>(TestCertificates::rsa("Test Root", nullptr, true));
        intermediate = std::make_unique<TestCertificates::Identity>(
            TestCertificates::rsa("Test Intermediate", root.get(), true));
        server = std::make_unique<TestCertificates::Identity>(
            TestCertificates::rsa("brevia.test", intermediate.get(), false));
        other = std::make_unique<TestCertificates::Identity>(TestCertificates::rsa("other.test", nullptr, false));
    }
    static void TearDownTestSuite()
    {
        // The pointers are static, so without the resets the keys would live until the program
        // ends.
        root.reset();
        intermediate.reset();
        server.reset();
        other.reset();
    }

    // The file is closed when this returns, so its content is on disk before sslConfiguration
    // opens the path.
    QString file(const char* name, const QByteArray& content)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }
    Settings settingsFor(const QString& certificate, const QString& key, const QString& chain = QString())
    {
        Settings settings;
        settings.setValue(QStringLiteral("certificates/certificate-file"), certificate);
        settings.setValue(QStringLiteral("certificates/certificate-key-file"), key);
        // A null chain leaves the setting absent rather than empty. The rows with {} in the case
        // table below take this path too.
        if (!chain.isNull())
            settings.setValue(QStringLiteral("certificates/certificate-chain-file"), chain);
        return settings;
    }
    static QSslCertificate certificate(const TestCertificates::Identity& identity)
    {
        return QSslCertificate(identity.certPem, QSsl::Pem);
    }

    static inline std::unique_ptr<TestCertificates::Identity> root, intermediate, server, other;
    QTemporaryDir dir;
};

TEST_F(SslConfigurationTest, AGoodPairServesTheCertificateAndKeyOverTls12OrLater)
{
    const QString certificateFile = file("server.cert.pem", server->certPem);
    Settings settings = settingsFor(certificateFile, file("server.key.pem", server->keyPem));
    // Created after the settings are filled in, so the entries come from building the
    // configuration.
    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    const QSslConfiguration configuration = settings.sslConfiguration();
    ASSERT_FALSE(configuration.isNull());
    EXPECT_EQ(configuration.localCertificateChain(), QList<QSslCertificate>{certificate(*server)});
    EXPECT_EQ(configuration.privateKey(), QSslKey(server->keyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
    // On the server side this means that clients are not asked for a certificate.
    EXPECT_EQ(configuration.peerVerifyMode(), QSslSocket::VerifyNone);
    EXPECT_EQ(configuration.protocol(), QSsl::TlsV1_2OrLater);
    const std::vector<TestSupport::TraceCapture::Entry> expected = {
        {Ferrow::Trace::Debug, "SSL certificate chain file is not defined, all clients must have the keys installed"},
        {Ferrow::Trace::Info,
         "Serving a TLS certificate chain of 1 certificate(s) from \"" + certificateFile.toUtf8() + "\""}};
    EXPECT_EQ(capture.entries(), expected);
}

TEST_F(SslConfigurationTest, TheChainFileAddsEachIntermediateOnceAfterTheServerCertificate)
{
    // The intermediate is in both files: four certificates go in and three come out. The list
    // comparison also fixes the order, server first, then intermediate, then root.
    Settings settings = settingsFor(file("server.cert.pem", server->certPem + intermediate->certPem),
                                    file("server.key.pem", server->keyPem),
                                    file("chain.pem", intermediate->certPem + root->certPem));
    const QSslConfiguration configuration = settings.sslConfiguration();
    const QList<QSslCertificate> expected = {certificate(*server), certificate(*intermediate), certificate(*root)};
    EXPECT_EQ(configuration.localCertificateChain(), expected);
}

TEST_F(SslConfigurationTest, EveryUnusableFileGivesANullConfigurationAndNamesTheFile)
{
    const QString cert = file("server.cert.pem", server->certPem);
    const QString key = file("server.key.pem", server->keyPem);
    // It can be opened and read but holds no usable certificate or key, so the expected message is
    // about parsing, not opening. It serves as certificate, key and chain in turn.
    const QString garbage = file("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END");
    // A well-formed key, yet expected to be turned down with the same message as garbage, since
    // only RSA keys are read.
    const QString ecKey = file("ec.key.pem", TestCertificates::ecKeyPem());
    // Parses as well as the right key does, so only a comparison with the certificate can reject
    // it.
    const QString otherKey = file("other.key.pem", other->keyPem);
    const QString missing = dir.filePath(QStringLiteral("missing.pem"));
    // A directory exists but cannot be read as a file, even by root, for whom taking away
    // permission bits would make no difference.
    const QString chainDir = dir.filePath(QStringLiteral("chain-dir"));
    ASSERT_TRUE(QDir().mkpath(chainDir));
    const QByteArray q = "\"";

    struct Case {
        const char* what;
        QString certificate, key, chain;
        Ferrow::Trace::Severity severity;
        QByteArray message;
    };
    // Each row spoils one input and leaves the others usable. The rows without a chain expect a
    // single message, so a bad certificate or key has to end the work before the note about an
    // undefined chain file, which the good pair does produce, is issued.
    const Case cases[] = {
        {"no certificate name", "", key, {}, Ferrow::Trace::Debug, "SSL certificate filename is empty"},
        {"no key name", cert, "", {}, Ferrow::Trace::Debug, "SSL certificate key filename is empty"},
        {"missing certificate", missing, key, {}, Ferrow::Trace::Error,
         "Could not open SSL certificate file " + q + missing.toUtf8() + q},
        {"missing key", cert, missing, {}, Ferrow::Trace::Error, "Could not open SSL key file " + q + missing.toUtf8() + q},
        {"garbage certificate", garbage, key, {}, Ferrow::Trace::Error,
         "Error parsing SSL certificate in " + q + garbage.toUtf8() + q},
        {"garbage key", cert, garbage, {}, Ferrow::Trace::Error, "Error parsing SSL key in " + q + garbage.toUtf8() + q},
        {"elliptic-curve key", cert, ecKey, {}, Ferrow::Trace::Error,
         "Error parsing SSL key in " + q + ecKey.toUtf8() + q},
        {"key of another certificate", cert, otherKey, {}, Ferrow::Trace::Error,
         "SSL key in " + q + otherKey.toUtf8() + q + " does not belong to the certificate in " + q + cert.toUtf8() + q},
        {"missing chain", cert, key, missing, Ferrow::Trace::Error,
         "SSL certificate chain file " + q + missing.toUtf8() + q + " does not exist"},
        {"unreadable chain", cert, key, chainDir, Ferrow::Trace::Error,
         "SSL certificate chain file " + q + chainDir.toUtf8() + q + " is not readable"},
        {"garbage chain", cert, key, garbage, Ferrow::Trace::Error,
         "SSL certificate chain file " + q + garbage.toUtf8() + q + " parsing failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = settingsFor(c.certificate, c.key, c.chain);
        TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
        const QSslConfiguration configuration = settings.sslConfiguration();
        // Nothing half-built may come back: in the rows where only the key or chain is bad, the
        // good certificate must not be left in the result.
        EXPECT_TRUE(configuration.isNull());
        EXPECT_TRUE(configuration.localCertificateChain().isEmpty());
        EXPECT_TRUE(configuration.privateKey().isNull());
        const std::vector<TestSupport::TraceCapture::Entry> expected = {{c.severity, c.message}};
        EXPECT_EQ(capture.entries(), expected);
    }
}

// The configuration is what a TLS server needs: a client completes the handshake and sees the chain.
TEST_F(SslConfigurationTest, AClientCompletesAHandshakeAgainstTheConfiguration)
{
    Settings settings = settingsFor(file("server.cert.pem", server->certPem), file("server.key.pem", server->keyPem),
                                    file("chain.pem", intermediate->certPem));
    const QSslConfiguration configuration = settings.sslConfiguration();
    ASSERT_FALSE(configuration.isNull());

    // A plain QTcpServer would make unencrypted sockets; this one wraps each incoming descriptor
    // in a QSslSocket that takes the server's role.
    class TlsServer : public QTcpServer {
    public:
        explicit TlsServer(QSslConfiguration configuration)
            : m_configuration(std::move(configuration))
        {
        }

    protected:
        void incomingConnection(qintptr descriptor) override
        {
            // The server is the parent and deletes the socket with itself. The configuration has
            // to be set before encryption starts, as the handshake uses it.
            auto* socket = new QSslSocket(this);
            socket->setSslConfiguration(m_configuration);
            socket->setSocketDescriptor(descriptor);
            socket->startServerEncryption();
        }

    private:
        QSslConfiguration m_configuration;
    };
    TlsServer tlsServer(configuration);
    ASSERT_TRUE(tlsServer.listen(QHostAddress::LocalHost, 0));

    QSslSocket client;
    // The test root is not among the client's trusted authorities, so verification would end the
    // handshake. The chain the server sent is still recorded for the check below.
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Client and server live on this thread and both need its events, so one loop drives the two
    // ends of the handshake.
    QEventLoop loop;
    QObject::connect(&client, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    QObject::connect(&client, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit); // bound on the wait, never reached when it works
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), tlsServer.serverPort());
    loop.exec();
    // The loop ends on success, error or time-out alike; this tells them apart.
    ASSERT_TRUE(client.isEncrypted()) << client.errorString().toStdString();
    // Just what the two files hold: the root was not in the chain file, so the client does not
    // receive it.
    const QList<QSslCertificate> expected = {certificate(*server), certificate(*intermediate)};
    EXPECT_EQ(client.peerCertificateChain(), expected);
}

} // namespace
