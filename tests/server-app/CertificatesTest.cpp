// TLS certificates at start-up with keys and certificates minted by the test: the private-key test of
// every key form, the expiry report around its 30-day warning, the names report, and the self-signed
// pair made, reused and renewed with private modes.
#include "ServerAppFixture.h"

#include "support/TestCertificates.h"
#include "support/TraceCapture.h"

#include "server-app/BreviaServer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

namespace {

// In seconds, the unit in which the tests give a certificate's validity. A negative validity gives
// a certificate that has already expired.
constexpr long kDay = 24 * 60 * 60;

// Gives each test its own folder and a core on an almost empty configuration file. The tests then
// change the core's settings in memory and call its certificate methods directly, without init()
// or start().
class CertificatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config = m_dir.filePath(QStringLiteral("server.ini"));
        ASSERT_TRUE(ServerAppTest::writeFile(m_config, "[system]\n"));
        m_server = std::make_unique<BreviaServer::BreviaServer>(QFileInfo(m_config));
    }

    // Names the files in the settings after writing them; a null text leaves the file out.
    void configure(const QByteArray& certPem, const QByteArray& keyPem)
    {
        const QString cert = m_dir.filePath(QStringLiteral("c.pem"));
        const QString key = m_dir.filePath(QStringLiteral("k.pem"));
        // Both paths are reused by the cases of a loop. Without the removal, a case that leaves a
        // file out would find the one written by the case before it.
        QFile::remove(cert);
        QFile::remove(key);
        // Null and empty differ here: QByteArray() leaves the file out, while QByteArray("") is
        // not null and writes a file of zero bytes, which is what the "empty" key case needs.
        if (!certPem.isNull()) {
            ASSERT_TRUE(ServerAppTest::writeFile(cert, certPem));
        }
        if (!keyPem.isNull()) {
            ASSERT_TRUE(ServerAppTest::writeFile(key, keyPem));
        }
        // Both paths are set even when a file was left out, so a missing file is one that is
        // configured but not on disk.
        m_server->settings().setValue(QStringLiteral("certificates/certificate-file"), cert);
        m_server->settings().setValue(QStringLiteral("certificates/certificate-key-file"), key);
    }

    // Declared before the core so that it is destroyed after it: the folder stays in place for as
    // long as the core exists.
    QTemporaryDir m_dir;
    QString m_config;
    std::unique_ptr<BreviaServer::BreviaServer> m_server;
};

// The certificate stays the same in all cases and only the key file changes, so the key text alone
// decides the result. The encrypted key passes although no passphrase is configured: a PEM block
// of the right kind is enough for this check.
TEST_F(CertificatesTest, EveryPrivateKeyFormPassesAndACertificateAloneFails)
{
    const TestCertificates::Identity identity = TestCertificates::server("brevia.test", 90 * kDay, "DNS:brevia.test");
    const struct {
        const char* name;
        QByteArray keyPem;
        bool passes;
    } cases[] = {
        {"PKCS#8", identity.keyPem, true},
        {"RSA", TestCertificates::traditionalRsaKeyPem(identity), true},
        {"EC", TestCertificates::ecKeyPem(), true},
        {"encrypted", TestCertificates::encryptedKeyPem(identity, "secret"), true},
        {"certificate only", identity.certPem, false},
        {"empty", QByteArray(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(identity.certPem, c.keyPem);
        // Created after configure() and anew for each case, so the counts cover one call of
        // verifyCertFiles().
        TestSupport::TraceCapture log;
        EXPECT_EQ(m_server->verifyCertFiles(), c.passes) << log.text().toStdString();
        // Ties the refusal to its reason: a failing case must log this message exactly once, so a
        // refusal for some other cause does not count as a success.
        EXPECT_EQ(log.count("contains no private key (no PEM block ending in \"PRIVATE KEY\")"), c.passes ? 0 : 1);
    }
}

TEST_F(CertificatesTest, MissingFilesAreNamed)
{
    const TestCertificates::Identity identity = TestCertificates::server("brevia.test", 90 * kDay, nullptr);
    // One file is missing per round, first the certificate, then the key, while the other one is
    // present. Each message can therefore be traced to one setting.
    for (const bool certMissing : {true, false}) {
        configure(certMissing ? QByteArray() : identity.certPem, certMissing ? identity.keyPem : QByteArray());
        // Read back from the settings, so the path expected in the message is the very one the
        // core was given.
        const QString missing = m_server->settings().value(certMissing ? QStringLiteral("certificates/certificate-file")
                                                                       : QStringLiteral("certificates/certificate-key-file"))
                                    .toString();
        TestSupport::TraceCapture log;
        EXPECT_FALSE(m_server->verifyCertFiles());
        EXPECT_EQ(log.count((missing + QStringLiteral(" does not exist")).toUtf8()), 1) << log.text().toStdString();
    }
}

TEST_F(CertificatesTest, ExpiryIsReportedWithAWarningFromThirtyDaysAndAnErrorOnceExpired)
{
    // The report counts calendar days in UTC, so "expires today" needs an end before midnight. At
    // 20:00:00 this is 14399 seconds; the case below takes 60 off, and a certificate made then
    // ends at 23:58:59, still 0 days away.
    const long secondsToMidnight = QDateTime::currentDateTimeUtc().time().secsTo(QTime(23, 59, 59));
    // With at least 120 seconds left, the certificate stays valid for 60 seconds or more, so it
    // does not expire while the test runs and turn the expected warning into an error.
    if (secondsToMidnight < 120)
        GTEST_SKIP() << "too close to midnight (UTC) for a certificate that expires today";
    // The cases sit on both sides of each limit: -1 and 0 days for the error, 30 and 31 days for
    // the warning. A null message means that nothing of warning severity or above may be logged.
    const struct {
        const char* name;
        long validSeconds;
        const char* days;
        Ferrow::Trace::Severity severity;
        const char* message;
    } cases[] = {
        {"expired yesterday", -kDay, "(-1 days)", Ferrow::Trace::Error, "expired 1 days ago, clients will refuse to connect"},
        {"expires today", secondsToMidnight - 60, "(0 days)", Ferrow::Trace::Warning, "expires in 0 days, renew it before then"},
        {"in 30 days", 30 * kDay, "(30 days)", Ferrow::Trace::Warning, "expires in 30 days, renew it before then"},
        {"in 31 days", 31 * kDay, "(31 days)", Ferrow::Trace::Info, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestCertificates::Identity identity = TestCertificates::server("brevia.test", c.validSeconds, nullptr);
        configure(identity.certPem, identity.keyPem);
        TestSupport::TraceCapture log;
        EXPECT_TRUE(m_server->verifyCertFiles()); // an expired certificate does not stop the start
        EXPECT_EQ(log.count(QByteArray("  expires: ")), 1);
        EXPECT_EQ(log.count(c.days), 1) << log.text().toStdString();
        int problems = 0;
        // Looks at every captured entry instead of searching for the expected one, so an
        // additional warning or error fails the case too.
        for (const auto& [severity, line] : log.entries()) {
            if (severity < Ferrow::Trace::Warning)
                continue;
            ++problems;
            EXPECT_EQ(severity, c.severity);
            // The test for null comes first because contains() must not be given the null message
            // of the 31-day case; any problem logged there fails at this point.
            EXPECT_TRUE(c.message && line.contains(c.message)) << line.constData();
        }
        EXPECT_EQ(problems, c.message ? 1 : 0) << log.text().toStdString();
    }
}

// The second case mixes the kinds on purpose. IP, DNS, email, DNS goes in; the line has the email
// address first, then both DNS names in their given order, then the IP address.
TEST_F(CertificatesTest, SubjectAndAlternativeNamesAreReportedByKind)
{
    const struct {
        const char* san;
        const char* line;
    } cases[] = {
        {nullptr, "  SAN:     (none)"},
        {"IP:10.1.2.3,DNS:brevia.test,email:ops@brevia.test,DNS:www.brevia.test",
         "  SAN:     ops@brevia.test, brevia.test, www.brevia.test, 10.1.2.3"},
    };
    for (const auto& c : cases) {
        const TestCertificates::Identity identity = TestCertificates::server("brevia.test", 90 * kDay, c.san);
        configure(identity.certPem, identity.keyPem);
        TestSupport::TraceCapture log;
        m_server->logSslCertificateInfo();
        EXPECT_EQ(log.count(c.line), 1) << log.text().toStdString();
        EXPECT_EQ(log.count("  subject: brevia.test"), 1);
        // configure() sets the certificate and the key only, so the chain has no file to name.
        EXPECT_EQ(log.count("  chain:   (not configured)"), 1);
    }
    // Neither text is null, so both files exist and the report gets as far as parsing. It has to
    // log that the subject is unknown instead of failing the caller, as the method is called here
    // without a result.
    configure("not a certificate", "");
    TestSupport::TraceCapture log;
    m_server->logSslCertificateInfo();
    EXPECT_EQ(log.count("as PEM, so its subject and expiry are unknown"), 1) << log.text().toStdString();
}

// Keeps only the permission bits and drops the file type. A path that cannot be examined gives 0,
// which equals none of the modes expected below, so a missing file fails the comparison.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST_F(CertificatesTest, SelfSignedPairIsMadeReusedAndRenewedOnceExpired)
{
    // Together these two settings decide where the pair goes: the folder lies below the root, and
    // the file names take the host of the URL without its port, so 8443 does not appear in them.
    m_server->settings().setValue(QStringLiteral("system/root"), m_dir.filePath(QStringLiteral("root")));
    m_server->settings().setValue(QStringLiteral("system/external-url"), QStringLiteral("https://brevia.test:8443"));
    {
        // The scope ends this capture before the next call, so creation and reuse are each counted
        // in a log of their own.
        TestSupport::TraceCapture log;
        ASSERT_TRUE(m_server->generateSelfSignedCertIfNeeded());
        EXPECT_EQ(log.count("Creating a new self-signed certificate"), 1) << log.text().toStdString();
    }
    // The test has set neither path itself; after the call the settings must name the generated
    // files, which is also how verifyCertFiles() finds them below.
    const QString cert = m_server->settings().sslCertificateFile();
    const QString key = m_server->settings().sslCertificateKeyFile();
    EXPECT_EQ(cert, m_dir.filePath(QStringLiteral("root/server/certificates/brevia.test.cert.pem")));
    EXPECT_EQ(key, m_dir.filePath(QStringLiteral("root/server/certificates/brevia.test.key.pem")));
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(cert).absolutePath()), 0750u);
    EXPECT_TRUE(m_server->verifyCertFiles());
    {
        // Same settings and a pair that is still valid: the second call must keep it and say so.
        TestSupport::TraceCapture log;
        ASSERT_TRUE(m_server->generateSelfSignedCertIfNeeded());
        EXPECT_EQ(log.count("Using automatically created self-signed certificate"), 1) << log.text().toStdString();
    }
    // An expired certificate in the pair's place is replaced.
    const TestCertificates::Identity expired = TestCertificates::server("brevia.test", -kDay, "DNS:brevia.test");
    // Certificate and key come from one identity, so they belong together and the expiry is the
    // reason left for replacing them.
    ASSERT_TRUE(ServerAppTest::writeFile(cert, expired.certPem));
    ASSERT_TRUE(ServerAppTest::writeFile(key, TestCertificates::traditionalRsaKeyPem(expired)));
    TestSupport::TraceCapture log;
    ASSERT_TRUE(m_server->generateSelfSignedCertIfNeeded());
    EXPECT_EQ(log.count("Creating a new self-signed certificate"), 1) << log.text().toStdString();
    QFile file(cert);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The log line alone would not prove a replacement; the file's content must have changed as
    // well.
    EXPECT_NE(file.readAll(), expired.certPem);
    // Checked again because the renewal writes over a key file that this test put there, not one
    // the core created.
    EXPECT_EQ(modeOf(key), 0600u);
}

} // namespace
