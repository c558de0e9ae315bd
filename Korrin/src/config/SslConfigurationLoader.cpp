/*
 * Turns PEM files into a server-side TLS configuration in stages: check the paths, open the files,
 * parse them, match the key to the certificate, merge the chain, then assemble. The first stage
 * that fails logs a line and returns a default-constructed configuration, so a caller gets a
 * complete result or a null one. No state is kept between calls.
 */
#include "config/SslConfigurationLoader.h"

#include "ferrow/Trace.h"

#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

namespace Korrin {

namespace {

// The free function is part of the type, so the unique_ptr needs no stored function pointer. It
// must return void, which BIO_free_all does and BIO_free does not.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};

// Whether the private key belongs to the certificate's public key; Qt has no such check.
bool keyMatchesCertificate(const QSslKey& key, const QSslCertificate& certificate)
{
    // Key and certificate pass from Qt to OpenSSL as PEM text. BIO_new_mem_buf does not copy its
    // input, so both byte arrays are declared before the BIOs and outlive them.
    const QByteArray keyPem = key.toPem();
    const QByteArray certificatePem = certificate.toPem();
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> certificateBio(
        BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size())));
    if (!keyBio || !certificateBio)
        return false;
    std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>> pkey(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<X509, Deleter<X509, X509_free>> x509(
        PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    return pkey && x509 && X509_check_private_key(x509.get(), pkey.get()) == 1;
}

// The chain file's certificates, or nothing after the error naming the file as configured.
std::optional<QList<QSslCertificate>> readChain(const QString& chainFile)
{
    QFile file(chainFile);
    if (!file.exists()) {
        Ferrow::Trace::error("SSL certificate chain file \"%s\" does not exist", qPrintable(chainFile));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error("SSL certificate chain file \"%s\" is not readable", qPrintable(chainFile));
        return std::nullopt;
    }
    // The list is empty both for an empty file and for text without a PEM certificate, so one
    // check covers both.
    QList<QSslCertificate> chain = QSslCertificate::fromDevice(&file, QSsl::Pem);
    if (chain.isEmpty()) {
        Ferrow::Trace::error("SSL certificate chain file \"%s\" parsing failed", qPrintable(chainFile));
        return std::nullopt;
    }
    return chain;
}

} // namespace

QSslConfiguration SslConfigurationLoader::load(const QString& certificateFile, const QString& keyFile,
                                               const QString& chainFile)
{
    if (certificateFile.isEmpty()) {
        Ferrow::Trace::debug("SSL certificate filename is empty");
        return {};
    }
    if (keyFile.isEmpty()) {
        Ferrow::Trace::debug("SSL certificate key filename is empty");
        return {};
    }
    QFile certificateDevice(certificateFile);
    if (!certificateDevice.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error("Could not open SSL certificate file \"%s\"", qPrintable(certificateFile));
        return {};
    }
    QFile keyDevice(keyFile);
    if (!keyDevice.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error("Could not open SSL key file \"%s\"", qPrintable(keyFile));
        return {};
    }
    // Every certificate in the file is read, so it may already carry intermediates; the first is
    // taken as the server's own and must match the key.
    QList<QSslCertificate> certificates = QSslCertificate::fromDevice(&certificateDevice, QSsl::Pem);
    // No passphrase is passed, so an encrypted key comes out null and is reported as a parse error
    // below.
    const QSslKey key(&keyDevice, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    certificateDevice.close();
    keyDevice.close();
    if (certificates.isEmpty()) {
        Ferrow::Trace::error("Error parsing SSL certificate in \"%s\"", qPrintable(certificateFile));
        return {};
    }
    if (key.isNull()) {
        Ferrow::Trace::error("Error parsing SSL key in \"%s\"", qPrintable(keyFile));
        return {};
    }
    // A key of another certificate would be served without complaint and fail every handshake.
    if (!keyMatchesCertificate(key, certificates.first())) {
        Ferrow::Trace::error("SSL key in \"%s\" does not belong to the certificate in \"%s\"", qPrintable(keyFile),
                             qPrintable(certificateFile));
        return {};
    }

    if (chainFile.isEmpty()) {
        Ferrow::Trace::debug("SSL certificate chain file is not defined, all clients must have the keys installed");
    } else {
        // Once a chain file is named, a failure to read it fails the whole load instead of serving
        // without the intermediates.
        const std::optional<QList<QSslCertificate>> chain = readChain(chainFile);
        if (!chain)
            return {};
        for (const QSslCertificate& certificate : *chain) {
            // Skips duplicates and keeps the order: A, B in the certificate file and B, C in the
            // chain file give A, B, C, with the server certificate still first.
            if (!certificates.contains(certificate))
                certificates.append(certificate);
        }
    }

    QSslConfiguration configuration;
    configuration.setLocalCertificateChain(certificates);
    Ferrow::Trace::info("Serving a TLS certificate chain of %d certificate(s) from \"%s\"", int(certificates.size()),
                        qPrintable(certificateFile));
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

} // namespace Korrin
