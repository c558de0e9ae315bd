#include "TlsClient.h"

#include <openssl/x509.h>

TlsClient::TlsClient(uint16_t port, Options options) : m_tcp("127.0.0.1", port)
{
    m_ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, nullptr);
    if (options.maxVersion)
        SSL_CTX_set_max_proto_version(m_ctx, options.maxVersion);
    if (options.ciphers)
        SSL_CTX_set_cipher_list(m_ctx, options.ciphers);
    if (options.groups)
        SSL_CTX_set1_groups_list(m_ctx, options.groups);
    m_ssl = SSL_new(m_ctx);
    SSL_set_fd(m_ssl, m_tcp.fd());
    m_connected = SSL_connect(m_ssl) == 1;
}

TlsClient::~TlsClient()
{
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
}

std::string TlsClient::serverName() const
{
    X509* cert = SSL_get1_peer_certificate(m_ssl);
    if (!cert)
        return {};
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    X509_free(cert);
    return name;
}

int TlsClient::chainLength() const
{
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(m_ssl);
    return chain ? sk_X509_num(chain) : 0;
}

void TlsClient::send(const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        const int n = SSL_write(m_ssl, bytes.data() + off, int(bytes.size() - off));
        if (n <= 0)
            return;
        off += size_t(n);
    }
}

std::string TlsClient::read(size_t n)
{
    std::string out;
    char buffer[16384];
    while (out.size() < n) {
        const int r = SSL_read(m_ssl, buffer, int(std::min(sizeof buffer, n - out.size())));
        if (r <= 0)
            break;
        out.append(buffer, size_t(r));
    }
    return out;
}
