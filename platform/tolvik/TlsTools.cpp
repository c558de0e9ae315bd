/*
 * Builds an RSA key and a certificate signed with that same key, then stores both as PEM files.
 * Both are made and encoded in memory before the first file is opened, so a failure up to there
 * leaves the target paths untouched. The helpers report failure as a null pointer, an empty array
 * or false, and smart pointers free the OpenSSL objects on early returns.
 */
#include "tolvik/TlsTools.h"

#include "ferrow/Trace.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace Tolvik {

namespace {

constexpr int kKeyBits = 3072;
constexpr long kValidDays = 825;

template<typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The certificate is both issuer and subject of the extension context. The value "hash" is
// computed from its public key, so that key must be set first. X509_add_ext appends a copy; ext
// frees the original.
bool addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

CertPtr buildCertificate(EVP_PKEY* key, const QByteArray& host)
{
    CertPtr cert(X509_new());
    // Versions are encoded from zero: 2 means v3, which extensions require.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return {};
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
    // At most 127 bits keep the top bit of a 16-byte integer clear, so its DER form needs no extra
    // sign byte.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
        return {};
    }
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 60 * 60);
    if (X509_set_pubkey(cert.get(), key) != 1)
        return {};
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host.constData()),
                               int(host.size()), -1, 0);
    // The name is copied here, so the CN has to be in it already.
    if (X509_set_issuer_name(cert.get(), name) != 1)
        return {};
    const bool isAddress = !QHostAddress(QString::fromUtf8(host)).isNull();
    const QByteArray san = (isAddress ? "IP:" : "DNS:") + host;
    // Signing comes last because the signature covers the extensions; X509_sign returns the
    // signature's length, or 0 on failure.
    if (!addExtension(cert.get(), NID_subject_alt_name, san.constData())
        || !addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(cert.get(), NID_subject_key_identifier, "hash")
        || X509_sign(cert.get(), key, EVP_sha256()) <= 0) {
        return {};
    }
    return cert;
}

QByteArray toPem(const std::function<int(BIO*)>& write)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return {};
    char* data = nullptr;
    // data points into the BIO's own memory, so the bytes are copied out before bio frees it.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Restrict the file before the secret goes in.
    file.setPermissions(permissions);
    // commit() renames a temporary file over path, so a short write leaves the old file in place.
    // False from the last step comes after the replacement.
    return file.write(bytes) == bytes.size() && file.commit() && QFile::setPermissions(path, permissions);
}

} // namespace

bool TlsTools::createSelfSignedCert(const QString& keyPath, const QString& certPath, const QString& host)
{
    const QByteArray hostBytes = host.toUtf8();
    KeyPtr key(EVP_RSA_gen(kKeyBits));
    CertPtr cert = key ? buildCertificate(key.get(), hostBytes) : CertPtr();
    if (!cert) {
        Ferrow::Trace::error("TlsTools::createSelfSignedCert # could not create a certificate for %s",
                             hostBytes.constData());
        return false;
    }
    const QByteArray keyPem = toPem(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    const QByteArray certPem = toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    if (keyPem.isEmpty() || certPem.isEmpty()
        || !writeFile(keyPath, keyPem, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !writeFile(certPath, certPem,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        Ferrow::Trace::error("TlsTools::createSelfSignedCert # could not write %s or %s", qPrintable(keyPath),
                             qPrintable(certPath));
        return false;
    }
    return true;
}

} // namespace Tolvik
