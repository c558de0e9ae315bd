#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gantry::tlsutils {

// A server certificate with its chain (in the order of the files) and the matching private key.
struct Certificate
{
    std::shared_ptr<X509> leaf;
    std::vector<std::shared_ptr<X509>> chain;
    std::shared_ptr<EVP_PKEY> key;
};

struct LoadResult
{
    std::optional<Certificate> certificate;
    std::string error;                 // set when certificate is none
    std::vector<std::string> warnings; // an unreadable chain file
};

// The certificate file, followed by the chain file when it can be read (on a line of its own), and
// the key file. A missing or unreadable chain file serves the certificate file alone.
LoadResult LoadX509KeyPair(const std::string& certFile, const std::string& chainFile, const std::string& keyFile);

// TLS 1.2 and later, groups P-521, P-384, P-256, the three ECDHE-RSA suites of TLS 1.2, no client
// certificates, no application protocols.
std::shared_ptr<boost::asio::ssl::context> CreateTLSConfig(const Certificate& certificate);

} // namespace Gantry::tlsutils
