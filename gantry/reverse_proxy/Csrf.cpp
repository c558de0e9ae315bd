#include "reverse_proxy/Csrf.h"

#include "reverse_proxy/Cookies.h"
#include "reverse_proxy/SecureRandom.h"

#include <openssl/evp.h>
#include <cctype>
#include <openssl/hmac.h>

namespace Gantry::Csrf {

namespace http = boost::beast::http;

namespace {

constexpr size_t kSignatureLength = 32;

std::string_view pathOf(const ProxyRequest& request)
{
    const std::string_view t(request.target().data(), request.target().size());
    return t.substr(0, t.find('?'));
}

// The host of an absolute URL, or none when the text is not one: control characters, spaces, a
// missing scheme or a malformed escape.
std::optional<std::string_view> urlHost(std::string_view url)
{
    for (size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c < 0x21 || c == 0x7f)
            return std::nullopt;
        if (c == '%' && (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(url[i + 2]))))
            return std::nullopt;
    }
    const size_t colon = url.find(':');
    if (colon == 0)
        return std::nullopt; // "missing protocol scheme"
    if (colon == std::string_view::npos || url.substr(colon, 3) != "://")
        return std::string_view(); // a path or an opaque URL: it has no host
    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    return rest;
}

} // namespace

std::string csrfHmac(std::string_view random, std::string_view secret)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(random.data()),
         random.size(), mac, &length);
    return SecureRandom::base64Url(std::string(reinterpret_cast<const char*>(mac), length)).substr(0, kSignatureLength);
}

std::string mintCsrfToken(std::string_view secret)
{
    const std::string random = SecureRandom::base64Url(SecureRandom::bytes(24));
    return random + "." + csrfHmac(random, secret);
}

bool verifyCsrfToken(std::string_view token, std::string_view secret)
{
    const size_t dot = token.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == token.size())
        return false;
    const std::string expected = csrfHmac(token.substr(0, dot), secret);
    const std::string_view given = token.substr(dot + 1);
    if (given.size() != expected.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

std::optional<std::string> currentCsrf(const ProxyRequest& request, std::string_view secret)
{
    std::optional<std::string> token = Cookies::first(request, "brevia.csrf");
    if (!token || !verifyCsrfToken(*token, secret))
        return std::nullopt;
    return token;
}

bool isStateChanging(std::string_view method)
{
    return method == "PUT" || method == "POST" || method == "PATCH" || method == "DELETE";
}

bool csrfExempt(std::string_view path)
{
    return path == "/auth/saml/callback" || path == "/users/login/saml/callback";
}

std::string_view hostOnly(std::string_view host)
{
    return host.substr(0, host.find(':'));
}

bool originBlocked(const ProxyRequest& request)
{
    const std::string_view method(request.method_string().data(), request.method_string().size());
    if (!isStateChanging(method))
        return false;
    const std::string_view path = pathOf(request);
    if (path.rfind("/auth", 0) != 0 || csrfExempt(path))
        return false;
    std::string_view source(request[http::field::origin].data(), request[http::field::origin].size());
    if (source.empty())
        source = std::string_view(request[http::field::referer].data(), request[http::field::referer].size());
    const std::string_view host(request[http::field::host].data(), request[http::field::host].size());
    if (source.empty() || host.empty())
        return true;
    const std::optional<std::string_view> sourceHost = urlHost(source);
    if (!sourceHost)
        return true;
    return hostOnly(*sourceHost) != hostOnly(host);
}

} // namespace Gantry::Csrf
