#pragma once

#include "reverse_proxy/ProxyLimits.h"

#include <optional>
#include <string>
#include <string_view>

namespace Gantry {

// The cross-site protections of the gateway's "/auth" routes and of the API calls a session cookie
// authenticates: a check that the page posting comes from the request's own origin, and a signed double-submit token (cookie "brevia.csrf" echoed in the
// header "X-CSRF-Token").
namespace Csrf {

// HMAC-SHA-256 of the random part's text under the secret, base64url, its first 32 characters.
std::string csrfHmac(std::string_view random, std::string_view secret);
// 32 random characters, ".", and their signature: 65 characters.
std::string mintCsrfToken(std::string_view secret);
// The signature compared in constant time.
bool verifyCsrfToken(std::string_view token, std::string_view secret);
// The first "brevia.csrf" cookie, when it verifies.
std::optional<std::string> currentCsrf(const ProxyRequest& request, std::string_view secret);

bool isStateChanging(std::string_view method);
bool csrfExempt(std::string_view path);
// The Origin (or Referer) names the request's own host and port, the port its scheme's default
// where none is written.
bool sameOrigin(const ProxyRequest& request);
// A state-changing "/auth" request that is not of the same origin.
bool originBlocked(const ProxyRequest& request);
// A state-changing call that a browser's session cookie authenticates (no "Private-Token") comes
// from a page of this origin, or, with the gateway's secret, carries the page's CSRF token.
bool cookieCallAllowed(const ProxyRequest& request, std::optional<std::string_view> secret);

} // namespace Csrf
} // namespace Gantry
