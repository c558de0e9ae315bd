// TLS certificates at start-up: the self-signed pair when none is configured, the checks of the
// configured files and the report of the certificate's names and expiry.
#include "server-app/BreviaServer.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/TlsTools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace BreviaServer {

namespace {

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// True when the bytes hold a PEM begin line of any private-key kind (plain, RSA, EC, encrypted).
bool containsPemPrivateKey(const QByteArray& bytes)
{
    static const QRegularExpression beginLine(QStringLiteral("-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----"));
    const QString text = QString::fromLatin1(bytes.left(int(qstrnlen(bytes.constData(), uint(bytes.size())))));
    return beginLine.match(text).hasMatch();
}

bool isUsableSelfSignedPair(const QString& certPath, const QString& keyPath)
{
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QSslCertificate cert(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (cert.isNull() || key.isNull())
        return false;
    return !cert.expiryDate().isValid() || QDateTime::currentDateTimeUtc() < cert.expiryDate();
}

// The certificates folder, made private to the server's user and group when it is new.
bool makeCertificateFolder(const QString& certPath)
{
    const QString folder = QFileInfo(certPath).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

} // namespace

bool BreviaServerCore::generateSelfSignedCertIfNeeded()
{
    FERROW_ASSERT_THREAD(this);
    m_settings.initSelfSignedCertFilenames();
    const QString certPath = m_settings.sslCertificateFile();
    const QString keyPath = m_settings.sslCertificateKeyFile();
    if (isUsableSelfSignedPair(certPath, keyPath)) {
        Ferrow::Trace::info("BreviaServerCore::generateSelfSignedCertIfNeeded # Using automatically created "
                            "self-signed certificate %s",
                            utf8(certPath).constData());
        return true;
    }
    Ferrow::Trace::info("BreviaServerCore::generateSelfSignedCertIfNeeded # Creating a new self-signed certificate %s",
                        utf8(certPath).constData());
    if (!makeCertificateFolder(certPath))
        return false;
    const QString host = m_settings.externalURL().host(QUrl::FullyEncoded);
    if (!Tolvik::TlsTools::createSelfSignedCert(keyPath, certPath, host))
        return false;
    return QFile::setPermissions(keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool BreviaServer::verifyCertFiles() const
{
    const QString certPath = settings().sslCertificateFile();
    const QString keyPath = settings().sslCertificateKeyFile();
    if (certPath.isEmpty() || keyPath.isEmpty()) {
        Ferrow::Trace::error("BreviaServer::verifyCertFiles # SSL certificate must be configured to enable SSL or HTTPS");
        return false;
    }
    if (!QFileInfo::exists(certPath)) {
        Ferrow::Trace::error("BreviaServer::verifyCertFiles # %s does not exist", utf8(certPath).constData());
        return false;
    }
    if (!QFileInfo::exists(keyPath)) {
        Ferrow::Trace::error("BreviaServer::verifyCertFiles # %s does not exist", utf8(keyPath).constData());
        return false;
    }
    logSslCertificateInfo();
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error("BreviaServer::verifyCertFiles # Could not read SSL certificate-key-file %s",
                             utf8(keyPath).constData());
        return false;
    }
    if (!containsPemPrivateKey(keyFile.readAll())) {
        Ferrow::Trace::error("BreviaServer::verifyCertFiles # SSL certificate-key-file %s contains no private key (no "
                             "PEM block ending in \"PRIVATE KEY\"). The certificate must be exported together with "
                             "its private key, for example as a .pfx with \"Yes, export the private key\", then "
                             "converted to PEM.",
                             utf8(keyPath).constData());
        return false;
    }
    return true;
}

void BreviaServer::logSslCertificateInfo() const
{
    const QString certPath = settings().sslCertificateFile();
    const QString chainPath = settings().sslCertificateChainFile();
    Ferrow::Trace::info("BreviaServer::logSslCertificateInfo # Using SSL certificate %s", utf8(certPath).constData());
    Ferrow::Trace::info("BreviaServer::logSslCertificateInfo #   key:     %s",
                        utf8(settings().sslCertificateKeyFile()).constData());
    Ferrow::Trace::info("BreviaServer::logSslCertificateInfo #   chain:   %s",
                        chainPath.isEmpty() ? "(not configured)" : utf8(chainPath).constData());
    QFile file(certPath);
    if (!file.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::warning("BreviaServer::logSslCertificateInfo # Could not open SSL certificate %s to report its "
                               "details",
                               utf8(certPath).constData());
        return;
    }
    const QList<QSslCertificate> certs = QSslCertificate::fromDevice(&file, QSsl::Pem);
    if (certs.isEmpty() || certs.first().isNull()) {
        Ferrow::Trace::warning("BreviaServer::logSslCertificateInfo # Could not parse SSL certificate %s as PEM, so its "
                               "subject and expiry are unknown",
                               utf8(certPath).constData());
        return;
    }
    const QSslCertificate& cert = certs.first();
    Ferrow::Trace::info("BreviaServer::logSslCertificateInfo #   subject: %s", utf8(cert.subjectDisplayName()).constData());
    const auto names = cert.subjectAlternativeNames();
    QStringList san;
    for (QSsl::AlternativeNameEntryType kind : {QSsl::EmailEntry, QSsl::DnsEntry, QSsl::IpAddressEntry}) {
        // The map gives the names of one kind newest first; the report keeps the certificate's order.
        const QStringList ofKind = names.values(kind);
        std::copy(ofKind.rbegin(), ofKind.rend(), std::back_inserter(san));
    }
    Ferrow::Trace::info("BreviaServer::logSslCertificateInfo #   SAN:     %s",
                        san.isEmpty() ? "(none)" : utf8(san.join(QStringLiteral(", "))).constData());
    const QDateTime expiry = cert.expiryDate();
    if (!expiry.isValid()) {
        Ferrow::Trace::info("BreviaServer::logSslCertificateInfo #   expires: (no expiry date in certificate)");
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const long long days = now.date().daysTo(expiry.toUTC().date());
    Ferrow::Trace::info("BreviaServer::logSslCertificateInfo #   expires: %s (%lld days)",
                        utf8(expiry.toUTC().toString(Qt::ISODate)).constData(), days);
    if (days < 0)
        Ferrow::Trace::error("BreviaServer::logSslCertificateInfo # SSL certificate %s expired %lld days ago, clients "
                             "will refuse to connect",
                             utf8(certPath).constData(), -days);
    else if (days <= 30)
        Ferrow::Trace::warning("BreviaServer::logSslCertificateInfo # SSL certificate %s expires in %lld days, renew it "
                               "before then",
                               utf8(certPath).constData(), days);
}

} // namespace BreviaServer
