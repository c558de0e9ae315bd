/*
 * Makes a fresh P-256 key with a self-signed certificate and formats certificate digests as text.
 * The object owns both OpenSSL handles and computes its fingerprint once, at construction.
 */
#include "video/rtc/DtlsCertificate.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <random>
#include <stdexcept>

namespace Korrin::Rtc {

DtlsCertificate::DtlsCertificate(X509* certificate, EVP_PKEY* key)
    : m_certificate(certificate)
    , m_key(key)
    , m_fingerprint(fingerprintOf(certificate))
{
}

DtlsCertificate::~DtlsCertificate()
{
    X509_free(m_certificate);
    EVP_PKEY_free(m_key);
}

std::shared_ptr<DtlsCertificate> DtlsCertificate::generate()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (!key || !certificate) {
        // Both free functions accept null, so this covers either allocation having failed.
        EVP_PKEY_free(key);
        X509_free(certificate);
        throw std::runtime_error("DTLS certificate: key generation failed");
    }
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), long(std::random_device()() & 0x7fffffff));
    // Starting an hour in the past tolerates a peer whose clock runs behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 30L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("brevia"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, key);
    // The signature covers the fields set above, so it has to come last.
    if (!X509_sign(certificate, key, EVP_sha256())) {
        EVP_PKEY_free(key);
        X509_free(certificate);
        throw std::runtime_error("DTLS certificate: signing failed");
    }
    return std::shared_ptr<DtlsCertificate>(new DtlsCertificate(certificate, key));
}

std::string DtlsCertificate::fingerprintOf(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || !X509_digest(certificate, EVP_sha256(), digest, &length))
        return {};
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // Room for a colon, two digits and the NUL; a 32-byte digest becomes 95 characters.
        char hex[4];
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
        text += hex;
    }
    return text;
}

} // namespace Korrin::Rtc
