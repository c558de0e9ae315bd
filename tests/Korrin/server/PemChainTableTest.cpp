// One table of PEM files run against both certificate loaders, the sync server's (Qt) and the
// reverse proxy's (OpenSSL): each serves the same chain, whatever line ends the files have.
#include "config/SslConfigurationLoader.h"

#include "support/TestCertificates.h"

#include "tlsutils/tlsutils.h"

#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The three identities are static and made once for the suite, while the directory is an ordinary
// member: GoogleTest builds a new fixture for each test, so both tests can write key.pem without
// meeting each other's files.
class PemChainTable : public ::testing::Test
{
protected:
    // Issuers come first, because each later identity takes a pointer to the one above it: root,
    // then intermediate, then server.
    static void SetUpTestSuite()
    {
        root = std::make_unique<TestCertificates::Identity>(TestCertificates::rsa("Table Root", nullptr, true));
        intermediate = std::make_unique<TestCertificates::Identity>(
            TestCertificates::rsa("Table Intermediate", root.get(), true));
        server = std::make_unique<TestCertificates::Identity>(
            TestCertificates::rsa("table.test", intermediate.get(), false));
    }
    static void TearDownTestSuite()
    {
        root.reset();
        intermediate.reset();
        server.reset();
    }

    // Opened without QIODevice::Text, so the bytes land on disk unchanged on every platform and
    // the line ends under test survive. The file is flushed and closed when out goes out of scope,
    // before a loader reads the path.
    QString file(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }

    // Removes the whole run of trailing line ends, so a PEM ending in "\r\n" loses both
    // characters. The argument is a copy, which leaves the shared identity untouched.
    static QByteArray chopped(QByteArray pem)
    {
        while (pem.endsWith('\n') || pem.endsWith('\r'))
            pem.chop(1);
        return pem;
    }
    static QByteArray crlf(QByteArray pem) { return pem.replace("\n", "\r\n"); }

    static inline std::unique_ptr<TestCertificates::Identity> root, intermediate, server;
    QTemporaryDir dir;
};

// A certificate without a common name adds an empty string, so the list keeps one entry per
// certificate and positions still match.
QStringList namesOf(const QList<QSslCertificate>& chain)
{
    QStringList out;
    for (const QSslCertificate& c : chain)
        out << c.subjectInfo(QSslCertificate::CommonName).value(0);
    return out;
}

// The buffer starts zeroed because OpenSSL reports a missing name only through its return value,
// which is not read here; the result is then an empty string.
QString commonName(X509* x)
{
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, name, sizeof name);
    return QString::fromUtf8(name);
}

TEST_F(PemChainTable, BothLoadersServeTheSameChain)
{
    const QByteArray s = server->certPem, i = intermediate->certPem, r = root->certPem;
    const struct
    {
        const char* what;
        QByteArray certificate;
        QByteArray chain; // none when null
        QStringList expected;
    } cases[] = {
        {"certificate alone", s, {}, {"table.test"}},
        {"certificate and chain", s, i, {"table.test", "Table Intermediate"}},
        {"certificate without its final line feed", chopped(s), i, {"table.test", "Table Intermediate"}},
        {"chain without its final line feed", s, chopped(i), {"table.test", "Table Intermediate"}},
        {"both without final line feeds", chopped(s), chopped(i) , {"table.test", "Table Intermediate"}},
        {"carriage returns", crlf(s), crlf(i), {"table.test", "Table Intermediate"}},
        {"two in the chain", chopped(s), i + chopped(r), {"table.test", "Table Intermediate", "Table Root"}},
        {"intermediate in the certificate file", s + i, chopped(r), {"table.test", "Table Intermediate", "Table Root"}},
    };
    const QString key = file(QStringLiteral("key.pem"), server->keyPem);
    // Gives every case its own file names, so case 1 reads cert1.pem and chain1.pem and not what
    // an earlier case wrote.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString cert = file(QStringLiteral("cert%1.pem").arg(n), c.certificate);
        // A null chain becomes an empty path and no file is written, which is how both loaders are
        // told that there is no chain.
        const QString chain = c.chain.isNull() ? QString() : file(QStringLiteral("chain%1.pem").arg(n), c.chain);
        ++n;

        const QSslConfiguration qt = Korrin::SslConfigurationLoader::load(cert, key, chain);
        ASSERT_FALSE(qt.isNull());
        EXPECT_EQ(namesOf(qt.localCertificateChain()), c.expected);

        const Gantry::tlsutils::LoadResult openssl =
            Gantry::tlsutils::LoadX509KeyPair(cert.toStdString(), chain.toStdString(), key.toStdString());
        ASSERT_TRUE(openssl.certificate) << openssl.error;
        // This loader keeps the leaf apart from the chain, so the leaf is put in front to match
        // Qt's list, which already starts with it.
        QStringList names{commonName(openssl.certificate->leaf.get())};
        for (const auto& x : openssl.certificate->chain)
            names << commonName(x.get());
        EXPECT_EQ(names, c.expected);
        EXPECT_TRUE(openssl.warnings.empty());
    }
}

TEST_F(PemChainTable, AnUnreadableChainIsAnErrorForTheServerAndAWarningForTheProxy)
{
    const QString cert = file(QStringLiteral("cert.pem"), server->certPem);
    const QString key = file(QStringLiteral("key.pem"), server->keyPem);
    // Only a path: nothing creates this file in the test's new directory.
    const QString missing = dir.filePath(QStringLiteral("missing.pem"));
    EXPECT_TRUE(Korrin::SslConfigurationLoader::load(cert, key, missing).isNull());
    const Gantry::tlsutils::LoadResult openssl =
        Gantry::tlsutils::LoadX509KeyPair(cert.toStdString(), missing.toStdString(), key.toStdString());
    ASSERT_TRUE(openssl.certificate);
    EXPECT_TRUE(openssl.certificate->chain.empty());
    // Must be an ASSERT, since the next line indexes the first warning.
    ASSERT_EQ(openssl.warnings.size(), 1u);
    EXPECT_NE(openssl.warnings[0].find("Can't read the SSL chain file"), std::string::npos);
}

} // namespace
