/*
 * Decides whether a state-changing request may go on, by the origin its headers name or by a
 * signed token. originBlocked covers the "/auth" paths and looks at the origin alone;
 * cookieCallAllowed covers calls that carry a session cookie and takes a verified token when the
 * origin does not match. Tokens are not stored: the secret that signed one is all it takes to
 * verify it, so a changed secret voids those handed out before.
 */
#include "reverse_proxy/Csrf.h"

#include "reverse_proxy/Cookies.h"
#include "reverse_proxy/HostAndPort.h"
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

// Whether the text may be a URL: no control characters or spaces, and only whole escapes.
bool urlCharacters(std::string_view url)
{
    for (size_t i = 0; i < url.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up pass; as negative chars they would fall below 0x21.
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c < 0x21 || c == 0x7f)
            return false;
        if (c == '%' && (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(url[i + 2]))))
            return false;
    }
    return true;
}

std::string_view defaultPort(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    // An unknown scheme has no default port, and sameOrigin takes an empty source port as no
    // match.
    return {};
}

// Host and port of an authority, the port the scheme's default when none is written.
std::pair<std::string_view, std::string_view> hostAndPort(std::string_view authority, std::string_view scheme)
{
    const HostAndPort parsed = HostAndPort::parse(authority);
    return {parsed.host, parsed.port.value_or(defaultPort(scheme))};
}

template <typename Name>
std::string_view field(const ProxyRequest& request, Name name)
{
    const auto value = request[name];
    return {value.data(), value.size()};
}

} // namespace

std::string csrfHmac(std::string_view random, std::string_view secret)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(random.data()),
         random.size(), mac, &length);
    // The 32 bytes of the digest encode to more than 32 characters; the 32 kept carry 6 bits each,
    // 192 bits of the signature.
    return SecureRandom::base64Url(std::string(reinterpret_cast<const char*>(mac), length)).substr(0, kSignatureLength);
}

std::string mintCsrfToken(std::string_view secret)
{
    // 24 bytes make exactly 32 base64url characters. That alphabet has no ".", so the first dot of
    // a token always ends its random part.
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
    // Differences are gathered over the whole length instead of stopping at the first, so the time
    // taken does not tell how many leading characters were right. The length check above keeps the
    // index within both texts.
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
    // In SAML the identity provider has the browser post the answer here, normally from another
    // origin, so the origin check would block the login.
    return path == "/auth/saml/callback" || path == "/users/login/saml/callback";
}

bool sameOrigin(const ProxyRequest& request)
{
    std::string_view source = field(request, http::field::origin);
    // Referer counts only when Origin is missing or empty; an Origin of "null" is not replaced by
    // it.
    if (source.empty())
        source = field(request, http::field::referer);
    const std::string_view host = field(request, http::field::host);
    if (source.empty() || host.empty())
        return false;
    // A path, an opaque URL or a text that is no URL names no origin.
    const std::optional<HostAndPort::UrlAuthority> url =
        urlCharacters(source) ? HostAndPort::ofUrl(source) : std::nullopt;
    if (!url || url->authority.empty())
        return false;
    const auto [sourceHost, sourcePort] = hostAndPort(url->authority, url->scheme);
    const auto [ownHost, ownPort] = hostAndPort(host, url->scheme);
    return !sourcePort.empty() && sourceHost == ownHost && sourcePort == ownPort;
}

bool originBlocked(const ProxyRequest& request)
{
    const std::string_view method(request.method_string().data(), request.method_string().size());
    if (!isStateChanging(method))
        return false;
    // The query is cut off first, so that a callback with parameters still equals its exempt path.
    const std::string_view path = pathOf(request);
    if (path.rfind("/auth", 0) != 0 || csrfExempt(path))
        return false;
    return !sameOrigin(request);
}

bool cookieCallAllowed(const ProxyRequest& request, std::optional<std::string_view> secret)
{
    const std::string_view method(request.method_string().data(), request.method_string().size());
    // A page of another origin cannot add a header of this kind without the browser first asking
    // by a CORS preflight.
    if (!isStateChanging(method) || !field(request, "Private-Token").empty())
        return true;
    // Without either session cookie there is no login that the browser would add by itself, so
    // there is nothing to protect here.
    if (!Cookies::first(request, "BreviaSession") && !Cookies::first(request, "brevia.sid"))
        return true;
    if (sameOrigin(request))
        return true;
    // No secret means no token can be verified, which leaves the origin as the only proof.
    if (!secret)
        return false;
    const std::optional<std::string> cookie = currentCsrf(request, *secret);
    const std::string_view header = field(request, "X-CSRF-Token");
    // A verified token is never empty, so a missing header cannot equal it.
    return cookie && header == *cookie;
}

} // namespace Gantry::Csrf
