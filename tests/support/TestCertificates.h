#pragma once

#include <QByteArray>

#include <memory>

// Keys and X.509 certificates minted with OpenSSL for the TLS tests: a root, intermediates signed by
// it, and server certificates signed by either.
class TestCertificates {
public:
    struct Identity {
        QByteArray keyPem;  // unencrypted PKCS#8 PEM
        QByteArray certPem; // one PEM certificate
        std::shared_ptr<void> key;
        std::shared_ptr<void> cert;
    };

    // An RSA identity: self-signed when issuer is null, else signed by issuer; isCa marks an authority.
    static Identity rsa(const char* commonName, const Identity* issuer, bool isCa);
    // An elliptic-curve private key (P-256) in PEM.
    static QByteArray ecKeyPem();

    // A self-signed RSA server certificate that expires validSeconds from now (in the past when
    // negative), with the subject alternative names in OpenSSL's form ("DNS:a,IP:1.2.3.4"), none when null.
    static Identity server(const char* commonName, long validSeconds, const char* subjectAltNames);
    // The identity's key in the older RSA form, and in PKCS#8 form encrypted under the pass phrase.
    static QByteArray traditionalRsaKeyPem(const Identity& identity);
    static QByteArray encryptedKeyPem(const Identity& identity, const char* passphrase);
};
