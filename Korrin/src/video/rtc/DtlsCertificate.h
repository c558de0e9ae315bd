#pragma once

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace Korrin::Rtc {

// A self-signed ECDSA P-256 certificate for DTLS; peers trust it by the SHA-256 fingerprint that the
// session description carries (RFC 8122).
class DtlsCertificate
{
public:
    static std::shared_ptr<DtlsCertificate> generate();
    ~DtlsCertificate();
    DtlsCertificate(const DtlsCertificate&) = delete;
    DtlsCertificate& operator=(const DtlsCertificate&) = delete;

    X509* certificate() const { return m_certificate; }
    EVP_PKEY* key() const { return m_key; }
    // "AB:CD:..." in upper-case hexadecimal.
    const std::string& fingerprint() const { return m_fingerprint; }

    // The SHA-256 fingerprint of any certificate, in the same form.
    static std::string fingerprintOf(X509* certificate);

private:
    DtlsCertificate(X509* certificate, EVP_PKEY* key);

    X509* m_certificate;
    EVP_PKEY* m_key;
    std::string m_fingerprint;
};

} // namespace Korrin::Rtc
