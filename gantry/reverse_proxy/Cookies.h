#pragma once

#include "reverse_proxy/ProxyLimits.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Gantry {

// The cookies of the web gateway: those a request carries and the Set-Cookie lines of an answer.
namespace Cookies {

enum class SameSite { None, Lax };

struct SetCookie
{
    std::string name;
    std::string value;
    std::optional<int64_t> maxAge; // none: a cookie for the browser session
    bool httpOnly = false;
    bool secure = false;
    std::optional<SameSite> sameSite;

    std::string line() const; // the Set-Cookie header value, Path "/"
};

// The value of the first cookie of that name in the request's Cookie headers.
std::optional<std::string> first(const ProxyRequest& request, const std::string& name);
// Adds a cookie to the request, behind the cookies it already carries.
void addToRequest(ProxyRequest& request, const std::string& name, const std::string& value);

// "brevia.sid": 14 days with remember, else one day.
SetCookie sessionCookie(const std::string& id, bool remember, bool secure);
// "BreviaSession": the login's user id and token for the REST front end, base64 of
// {"_maxAge"?, "passport": {"user": {"id", "token"}}}.
SetCookie breviaSessionCookie(int64_t userId, const std::string& token, bool remember, bool secure);
// An empty value that expires at once, with no other attribute.
SetCookie clearing(const std::string& name);

} // namespace Cookies
} // namespace Gantry
