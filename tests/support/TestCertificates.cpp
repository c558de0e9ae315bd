/*
 * Generates keys with OpenSSL, wraps them in X.509 certificates and hands them out both as live
 * objects and as PEM text. The two certificate makers fill in the fields, sign as the last change,
 * and end in identityOf, which encodes the results through in-memory BIOs. An Identity keeps the
 * live key and certificate so that it can later sign another certificate or have its key written
 * in another form. Failed key generation or signing throws std::runtime_error.
 */
#include "support/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <stdexcept>

namespace {

// Takes ownership of the BIO and frees it, so a caller must not touch it afterwards.
QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the bytes: data points into the BIO's own buffer, which goes away with the BIO on the
    // next line.
    QByteArray text(data, int(size));
    BIO_free_all(bio);
    return text;
}

QByteArray keyPem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write a key");
    return bioText(bio);
}

// The key and certificate with their PEM texts.
TestCertificates::Identity identityOf(const std::shared_ptr<EVP_PKEY>& key, const std::shared_ptr<X509>& cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    TestCertificates::Identity identity;
    identity.keyPem = keyPem(key.get());
    identity.certPem = bioText(bio);
    identity.key = key;
    identity.cert = cert;
    return identity;
}

// The value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". For a self-signed
// certificate, cert and issuer are the same object.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || X509_add_ext(cert, ext, -1) != 1)
        throw std::runtime_error("cannot add an extension");
    // X509_add_ext stores a copy, so this extension still belongs to us.
    X509_EXTENSION_free(ext);
}

} // namespace

TestCertificates::Identity TestCertificates::rsa(const char* commonName, const Identity* issuer, bool isCa)
{
    std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    if (!key || !cert)
        throw std::runtime_error("cannot make a key");
    static long serial = 1;
    // The field counts from zero: 2 means X.509 version 3, the first that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Backdated by a minute, so that the certificate is already valid when a test uses it at once.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 60 * 60);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate stands in as its own, and its own key signs it.
    X509* issuerCert = issuer ? static_cast<X509*>(issuer->cert.get()) : cert.get();
    EVP_PKEY* signingKey = issuer ? static_cast<EVP_PKEY*>(issuer->key.get()) : key.get();
    // The subject must be filled in by now, because for a self-signed certificate it is this same
    // name that is copied.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
    addExtension(cert.get(), issuerCert, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    // The signature covers all the fields above, so a change made after this would invalidate it.
    if (X509_sign(cert.get(), signingKey, EVP_sha256()) <= 0)
        throw std::runtime_error("cannot sign a certificate");

    return identityOf(key, cert);
}

QByteArray TestCertificates::ecKeyPem()
{
    std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("cannot make an EC key");
    return keyPem(key.get());
}

TestCertificates::Identity TestCertificates::server(const char* commonName, long validSeconds, const char* subjectAltNames)
{
    std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    if (!key || !cert)
        throw std::runtime_error("cannot make a key");
    // Counts apart from the counter in rsa(), whose serials start at 1 and reach 1000 only with
    // its thousandth certificate.
    static long serial = 1000;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from before the expiry, so that an expired certificate is still well formed.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validSeconds < 0 ? validSeconds - 24 * 60 * 60 : -60);
    // With validSeconds -3600 the certificate ran from 25 hours ago to one hour ago; with 3600 it
    // runs from a minute ago to an hour ahead.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validSeconds);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    if (subjectAltNames)
        addExtension(cert.get(), cert.get(), NID_subject_alt_name, subjectAltNames);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("cannot sign a certificate");
    return identityOf(key, cert);
}

QByteArray TestCertificates::traditionalRsaKeyPem(const Identity& identity)
{
    BIO* bio = BIO_new(BIO_s_mem());
    auto* key = static_cast<EVP_PKEY*>(identity.key.get());
    // The plain PEM writer used in keyPem() emits PKCS#8, so the older form needs this separate
    // call.
    if (PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write a key");
    return bioText(bio);
}

QByteArray TestCertificates::encryptedKeyPem(const Identity& identity, const char* passphrase)
{
    BIO* bio = BIO_new(BIO_s_mem());
    auto* key = static_cast<EVP_PKEY*>(identity.key.get());
    // The pass phrase is given directly, so OpenSSL has no need of a callback to ask for it.
    if (PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), passphrase, int(strlen(passphrase)), nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write a key");
    return bioText(bio);
}
