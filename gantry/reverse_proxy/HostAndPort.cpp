/*
 * Splits an authority, or a URL, by searching for its delimiters; nothing is copied or validated,
 * so a port may be text that is no number.
 */
#include "reverse_proxy/HostAndPort.h"

namespace Gantry {

HostAndPort HostAndPort::parse(std::string_view authority)
{
    HostAndPort parsed;
    std::string_view rest;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return parsed;
        parsed.host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        const size_t colon = authority.find(':');
        parsed.host = authority.substr(0, colon);
        // Without a colon, substr(npos) would throw, hence the empty view. "[::1]:80" and
        // "host:80" both leave ":80" here.
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    // "host:" gives a port that is present but empty.
    if (!rest.empty() && rest.front() == ':')
        parsed.port = rest.substr(1);
    return parsed;
}

std::optional<HostAndPort::UrlAuthority> HostAndPort::ofUrl(std::string_view url)
{
    const size_t colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos || url.substr(colon, 3) != "://")
        return std::nullopt;
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return UrlAuthority{url.substr(0, colon), authority};
}

} // namespace Gantry
