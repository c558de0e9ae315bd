#include "tlsutils/tlsutils.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Gantry::tlsutils {

namespace {

std::optional<std::string> readFile(const std::string& name, std::string& error)
{
    if (name.empty()) {
        error = "open : no such file or directory";
        return std::nullopt;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        error = "open " + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "read " + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return text.str();
}

std::string openSslError(const char* what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return std::string(what) + ": " + buffer;
}

std::shared_ptr<BIO> memoryBio(const std::string& text)
{
    return std::shared_ptr<BIO>(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
}

} // namespace

LoadResult LoadX509KeyPair(const std::string& certFile, const std::string& chainFile, const std::string& keyFile)
{
    LoadResult result;
    std::optional<std::string> pem = readFile(certFile, result.error);
    if (!pem)
        return result;
    std::string chainError;
    if (std::optional<std::string> chain = readFile(chainFile, chainError)) {
        // A certificate file without a final line feed would run its last line into the chain's first.
        if (!pem->empty() && pem->back() != '\n')
            pem->push_back('\n');
        *pem += *chain;
    } else if (!chainFile.empty()) {
        result.warnings.push_back("Can't read the SSL chain file, serving the certificate without it: " + chainError);
    }
    const std::optional<std::string> keyPem = readFile(keyFile, result.error);
    if (!keyPem)
        return result;

    ERR_clear_error();
    Certificate certificate;
    const std::shared_ptr<BIO> certBio = memoryBio(*pem);
    while (X509* x = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)) {
        std::shared_ptr<X509> owned(x, X509_free);
        if (!certificate.leaf)
            certificate.leaf = std::move(owned);
        else
            certificate.chain.push_back(std::move(owned));
    }
    ERR_clear_error(); // the end of the PEM text reads as an error
    if (!certificate.leaf) {
        result.error = "tls: failed to find any PEM data in certificate input";
        return result;
    }
    const std::shared_ptr<BIO> keyBio = memoryBio(*keyPem);
    // No pass phrase is asked for: OpenSSL's default would prompt on the terminal and stall the start.
    pem_password_cb* noPassphrase = [](char*, int, int, void*) { return 0; };
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr);
    if (!key) {
        result.error = openSslError("tls: failed to find any PEM data in key input");
        return result;
    }
    certificate.key.reset(key, EVP_PKEY_free);
    if (X509_check_private_key(certificate.leaf.get(), key) != 1) {
        ERR_clear_error();
        result.error = "tls: private key does not match public key";
        return result;
    }
    result.certificate = std::move(certificate);
    return result;
}

std::shared_ptr<boost::asio::ssl::context> CreateTLSConfig(const Certificate& certificate)
{
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    SSL_CTX* ctx = context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set1_groups_list(ctx, "P-521:P-384:P-256");
    SSL_CTX_set_cipher_list(ctx, "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-SHA");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_use_certificate(ctx, certificate.leaf.get());
    for (const std::shared_ptr<X509>& x : certificate.chain)
        SSL_CTX_add1_chain_cert(ctx, x.get());
    SSL_CTX_use_PrivateKey(ctx, certificate.key.get());
    return context;
}

} // namespace Gantry::tlsutils
