/*
 * Checks how the client's address is worked out from the peer's address and an X-Forwarded-For
 * list. Every resolver gets its trusted networks and a callback that lists the interfaces, so the
 * results don't depend on the network of the machine running the tests. The table covers the
 * resolution itself; the last test makes the callback fail and looks at what was logged.
 */
#include "StubCalloway.h"

#include "restapi_frontend/RealAddress.h"

#include <gtest/gtest.h>

namespace {

using Gantry::RealAddress;

struct AddressCase
{
    const char* name;
    const char* peer;
    const char* header;
    std::vector<std::string> interfaces;
    std::vector<std::string> trusted;
    const char* expected;
};

class RealAddressTest : public ::testing::TestWithParam<AddressCase>
{
protected:
    void SetUp() override { stub_reset(); }
};

const std::vector<std::string> kHost{"127.0.0.1/8", "172.18.0.1/16", "192.168.5.10/24", "::1/128"};
const std::vector<std::string> kDefault{"172.0.0.0/8"};

TEST_P(RealAddressTest, ResolvesTheClientBehindTrustedHops)
{
    const AddressCase& c = GetParam();
    Gantry::ClientLogger log(stub_logger());
    const std::vector<std::string> interfaces = c.interfaces;
    RealAddress resolver(log, c.trusted, [interfaces](std::string&) { return std::optional(interfaces); });
    EXPECT_EQ(resolver.resolveXForwarded(c.peer, c.header), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealAddressTest,
    ::testing::Values(
        AddressCase{"loopbackPeerTakesTheUntrustedEntry", "127.0.0.1", "198.51.100.7, 127.0.0.1", kHost, kDefault,
                    "198.51.100.7"},
        AddressCase{"foreignPeerIgnoresTheHeader", "10.1.2.3", "198.51.100.7, 127.0.0.1", kHost, kDefault, "10.1.2.3"},
        AddressCase{"garbageEntryFallsBackToThePeer", "127.0.0.1", "garbage", kHost, kDefault, "127.0.0.1"},
        AddressCase{"allTrustedGivesTheLastEntry", "127.0.0.1", "127.0.0.1, ::1", kHost, kDefault, "::1"},
        AddressCase{"hopOnAttachedTrustedSubnetIsSkipped", "127.0.0.1", "203.0.113.9, 172.18.0.7", kHost, kDefault,
                    "203.0.113.9"},
        AddressCase{"hopOnAttachedSubnetOutsideTheTrustedNetworksCounts", "127.0.0.1", "203.0.113.9, 192.168.5.20",
                    kHost, kDefault, "192.168.5.20"},
        AddressCase{"trustedNetworkNotAttachedHereCounts", "127.0.0.1", "203.0.113.9, 172.30.0.7", kHost, kDefault,
                    "172.30.0.7"},
        AddressCase{"hostOwnAddressIsTrusted", "127.0.0.1", "203.0.113.9, 192.168.5.10", kHost, kDefault,
                    "203.0.113.9"},
        AddressCase{"widerTrustedListTrustsTheAttachedSubnet", "127.0.0.1", "203.0.113.9, 192.168.5.20", kHost,
                    {"192.168.0.0/16"}, "203.0.113.9"},
        AddressCase{"zoneAndSpacesAreTrimmed", "::1", " fe80::1%eth0 ", kHost, kDefault, "fe80::1"},
        AddressCase{"mappedAddressIsWrittenAsIPv4", "::ffff:127.0.0.1", "::ffff:198.51.100.7", kHost, kDefault,
                    "198.51.100.7"},
        AddressCase{"unparsablePeerIsReturnedAsIs", "not-an-ip", "198.51.100.7", kHost, kDefault, "not-an-ip"},
        AddressCase{"ipv6IsCompressed", "127.0.0.1", "2001:0db8:0000:0000:0000:0000:0000:0001", kHost, kDefault,
                    "2001:db8::1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RealAddressLogTest, UnreadableEntriesAndInterfacesAreLogged)
{
    stub_reset();
    Gantry::ClientLogger log(stub_logger());
    RealAddress broken(log, kDefault, [](std::string& e) -> std::optional<std::vector<std::string>> {
        e = "no interfaces";
        return std::nullopt;
    });
    EXPECT_EQ(broken.resolveXForwarded("127.0.0.1", "172.18.0.7, garbage"), "172.18.0.7");
    EXPECT_TRUE(stub_log_contains("error: Can't parse IP in the X-Forwarded-For list:  garbage")) << "the entry as written";
    EXPECT_TRUE(stub_log_contains("error: Failed to get the list of network interfaces: no interfaces"));
    stub_reset();
}

} // namespace
