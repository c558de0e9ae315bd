/*
 * Finds a cookie in a request's Cookie headers, appends one to them, and builds the Set-Cookie
 * values of an answer. The builders at the end only fill a SetCookie; line() turns it into text,
 * leaving out each attribute that is unset.
 */
#include "reverse_proxy/Cookies.h"

#include "interop/Format.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/json.hpp>

namespace Gantry::Cookies {

namespace http = boost::beast::http;

namespace {

constexpr int64_t kRememberSeconds = 1209600; // 14 days
constexpr int64_t kSessionSeconds = 86400;

std::string trim(std::string_view s)
{
    const size_t b = s.find_first_not_of(" \t");
    // Blank text has to return here: substr throws when its start is npos.
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

std::string base64(const std::string& text)
{
    std::string out(boost::beast::detail::base64::encoded_size(text.size()), '\0');
    out.resize(boost::beast::detail::base64::encode(out.data(), text.data(), text.size()));
    return out;
}

} // namespace

std::string SetCookie::line() const
{
    std::string out = name + "=" + value + "; Path=/";
    if (maxAge)
        out += "; Max-Age=" + std::to_string(*maxAge);
    if (httpOnly)
        out += "; HttpOnly";
    if (secure)
        out += "; Secure";
    // An unset sameSite writes no attribute at all, which differs from SameSite::None, written out
    // as such.
    if (sameSite)
        out += *sameSite == SameSite::Lax ? "; SameSite=Lax" : "; SameSite=None";
    return out;
}

std::optional<std::string> first(const ProxyRequest& request, const std::string& name)
{
    // Beast keeps fields of one name next to each other, so walking on until the name changes
    // visits every Cookie header.
    for (auto f = request.find(http::field::cookie); f != request.end() && f->name() == http::field::cookie; ++f) {
        const std::string_view line(f->value().data(), f->value().size());
        size_t start = 0;
        while (start <= line.size()) {
            const size_t semi = line.find(';', start);
            const std::string part = trim(line.substr(start, semi == std::string_view::npos ? std::string_view::npos
                                                                                             : semi - start));
            // The split is at the first "=", so a value may itself contain "=", as base64 padding
            // does. In the line a=1; b="2" a search for b skips the first part, then takes "2" and
            // strips its quotes, giving 2.
            const size_t eq = part.find('=');
            if (eq != std::string::npos && trim(part.substr(0, eq)) == name) {
                std::string value = trim(std::string_view(part).substr(eq + 1));
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                return value;
            }
            if (semi == std::string_view::npos)
                break;
            start = semi + 1;
        }
    }
    return std::nullopt;
}

void addToRequest(ProxyRequest& request, const std::string& name, const std::string& value)
{
    const auto f = request.find(http::field::cookie);
    if (f == request.end()) {
        request.set(http::field::cookie, name + "=" + value);
        return;
    }
    // Behind every cookie the request already carries: the last Cookie header gets it.
    auto last = f;
    for (auto it = f; it != request.end() && it->name() == http::field::cookie; ++it)
        last = it;
    std::string merged(last->value());
    merged += (merged.empty() ? "" : "; ") + name + "=" + value;
    // The values are copied out before the erase, which frees the fields that the iterators point
    // to. Inserting them again in turn keeps their order: headers "a=1" and "b=2" with c=3 added
    // become "a=1" and "b=2; c=3".
    std::vector<std::string> values;
    for (auto it = f; it != request.end() && it->name() == http::field::cookie; ++it)
        values.emplace_back(it == last ? merged : std::string(it->value()));
    request.erase(http::field::cookie);
    for (const std::string& v : values)
        request.insert(http::field::cookie, v);
}

SetCookie sessionCookie(const std::string& id, bool remember, bool secure)
{
    return SetCookie{"brevia.sid", id, remember ? kRememberSeconds : kSessionSeconds, true, secure, SameSite::Lax};
}

SetCookie breviaSessionCookie(int64_t userId, const std::string& token, bool remember, bool secure)
{
    boost::json::object top{{"passport", boost::json::object{{"user", boost::json::object{{"id", userId},
                                                                                           {"token", token}}}}}};
    // Milliseconds here, 1209600000, while Max-Age counts in seconds.
    if (remember)
        top["_maxAge"] = kRememberSeconds * 1000;
    // Without remember the cookie has no Max-Age and ends with the browser session, unlike
    // sessionCookie, which then sets one day.
    const std::optional<int64_t> maxAge = remember ? std::optional<int64_t>(kRememberSeconds) : std::nullopt;
    return SetCookie{"BreviaSession", base64(Format::sortedJson(top)), maxAge, true, secure, SameSite::Lax};
}

SetCookie clearing(const std::string& name)
{
    // A maxAge of 0 still counts as set, so line() gives "brevia.sid=; Path=/; Max-Age=0" for that
    // name.
    return SetCookie{name, "", 0, false, false, std::nullopt};
}

} // namespace Gantry::Cookies
