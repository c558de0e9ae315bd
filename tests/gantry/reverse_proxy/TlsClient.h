#pragma once

#include "ProxyFixture.h"

#include <openssl/ssl.h>

#include <memory>
#include <string>

// A blocking TLS client over a TcpClient, without certificate checks; it reports what the server sent.
class TlsClient
{
public:
    struct Options
    {
        int maxVersion = 0;          // 0: any
        const char* ciphers = nullptr; // TLS 1.2 suites in OpenSSL's names
        const char* groups = nullptr;
    };
    TlsClient(uint16_t port, Options options);
    TlsClient(uint16_t port) : TlsClient(port, Options{}) {}
    ~TlsClient();

    bool connected() const { return m_connected; }
    // The common name of the server certificate and the number of certificates sent.
    std::string serverName() const;
    int chainLength() const;
    void send(const std::string& bytes);
    std::string read(size_t n);

private:
    TcpClient m_tcp;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    bool m_connected = false;
};
