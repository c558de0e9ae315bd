#pragma once

#include <optional>
#include <string_view>

namespace Gantry {

// The host and port of a URL's authority or of a Host header value: "host", "host:port" or
// "[v6 address]:port". Views into the text parsed.
struct HostAndPort
{
    std::string_view host;                // without the brackets of an IPv6 address
    std::optional<std::string_view> port; // none when none is written

    // A bracket left open gives an empty host.
    static HostAndPort parse(std::string_view authority);

    // The scheme and the authority (user part cut off) of "scheme://authority/...": none without a
    // scheme followed by "://".
    struct UrlAuthority
    {
        std::string_view scheme;
        std::string_view authority;
    };
    static std::optional<UrlAuthority> ofUrl(std::string_view url);
};

} // namespace Gantry
