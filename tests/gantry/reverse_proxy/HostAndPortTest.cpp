// Host and port of Host header values and URL authorities, and the authority of a URL.
#include "reverse_proxy/HostAndPort.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using Gantry::HostAndPort;

TEST(HostAndPort, SplitsHostAndPortOfEveryForm)
{
    const struct {
        std::string_view text;
        std::string_view host;
        std::optional<std::string_view> port;
    } cases[] = {
        {"example.org", "example.org", std::nullopt},
        {"example.org:8443", "example.org", "8443"},
        {"example.org:", "example.org", ""},
        {"[::1]", "::1", std::nullopt},
        {"[::1]:80", "::1", "80"},
        {"[fe80::1", "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const HostAndPort parsed = HostAndPort::parse(c.text);
        EXPECT_EQ(parsed.host, c.host) << c.text;
        EXPECT_EQ(parsed.port, c.port) << c.text;
    }
}

TEST(HostAndPort, TheAuthorityOfAUrlLeavesOutItsUserPathQueryAndFragment)
{
    const struct {
        std::string_view url;
        bool isUrl;
        std::string_view scheme;
        std::string_view authority;
    } cases[] = {
        {"https://example.org:8443/path?q#f", true, "https", "example.org:8443"},
        {"http://user:secret@example.org?q", true, "http", "example.org"},
        {"wss://[::1]:9000#f", true, "wss", "[::1]:9000"},
        {"http://", true, "http", ""},
        {"/path/only", false, "", ""},
        {"mailto:someone@example.org", false, "", ""},
        {"://example.org", false, "", ""},
    };
    for (const auto& c : cases) {
        const std::optional<HostAndPort::UrlAuthority> found = HostAndPort::ofUrl(c.url);
        ASSERT_EQ(found.has_value(), c.isUrl) << c.url;
        if (!found)
            continue;
        EXPECT_EQ(found->scheme, c.scheme) << c.url;
        EXPECT_EQ(found->authority, c.authority) << c.url;
    }
}
