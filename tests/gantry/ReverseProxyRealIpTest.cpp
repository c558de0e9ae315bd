/*
 * Checks the process-wide registry that maps a relay's local port to the client's real address,
 * and the C function that copies such an address into a caller's buffer. The tests add entries
 * through the registry object and read them back through it or through the C function. Entries
 * outlive a test, so each test removes what it added. The last test runs writers and a reader at
 * once.
 */
#include "interop/gantry.h"
#include "reverse_proxy/ConnectionRegistry.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Gantry::ConnectionRegistry;

// Each test uses its own ports: the registry is process-wide.
struct RealIpCase
{
    // Its length also picks the port, so rows with names of equal length would share one.
    const char* name;
    const char* registered; // nullptr: nothing under the port
    // The size the function is told; the real array has 64 bytes in every row.
    size_t bufferSize;
    // 1: copied, 0: no entry under the port, -1: the buffer is too small.
    int expectedResult;
    const char* expectedBuffer; // what the buffer holds afterwards
    size_t expectedSize;
};

class GetReverseProxyRealIpTest : public ::testing::TestWithParam<RealIpCase>
{
};

TEST_P(GetReverseProxyRealIpTest, CopiesOrReportsTheNeededSize)
{
    const RealIpCase& c = GetParam();
    // "justtoosmall" has 12 characters and so uses port 41012.
    const int port = 41000 + static_cast<int>(std::strlen(c.name));
    if (c.registered)
        ConnectionRegistry::instance().addConnection(static_cast<uint32_t>(port), c.registered);

    char buffer[64];
    // The filler makes a write visible in the rows where the function must not touch the buffer.
    std::memset(buffer, '#', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    size_t size = c.bufferSize;
    EXPECT_EQ(GetReverseProxyRealIp(port, buffer, &size), c.expectedResult);
    EXPECT_EQ(size, c.expectedSize);
    EXPECT_EQ(std::string(buffer, std::strlen(c.expectedBuffer)), c.expectedBuffer);
    if (c.expectedResult != 1)
        EXPECT_EQ(buffer[0], '#') << "the buffer must stay untouched";
    else
        EXPECT_EQ(buffer[std::strlen(c.expectedBuffer)], '\0');

    // The checks above are all EXPECTs, so this runs even after a failure and the entry does not
    // linger. For the row that registered nothing it has no effect.
    ConnectionRegistry::instance().removeConnection(static_cast<uint32_t>(port));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetReverseProxyRealIpTest,
    ::testing::Values(RealIpCase{"unknown", nullptr, 64, 0, "#", 64},
                      RealIpCase{"ipv4fits", "203.0.113.7", 64, 1, "203.0.113.7", 64},
                      RealIpCase{"ipv6plain", "2001:db8::1", 64, 1, "2001:db8::1", 64},
                      // Shorter than the size is needed: the terminating NUL must fit.
                      RealIpCase{"justtoosmall", "10.1.2.3", 8, -1, "#", 9},
                      RealIpCase{"exactlyfits", "10.1.2.3", 9, 1, "10.1.2.3", 9},
                      RealIpCase{"zerobuffer", "10.1.2.3", 0, -1, "#", 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionRegistryTest, LaterEntryReplacesAndRemovalForgets)
{
    ConnectionRegistry& registry = ConnectionRegistry::instance();
    registry.addConnection(42001, "192.0.2.1");
    registry.addConnection(42001, "192.0.2.2");
    EXPECT_EQ(registry.realIp(42001), std::optional<std::string>("192.0.2.2"));
    registry.removeConnection(42001);
    registry.removeConnection(42001); // a missing entry is no failure
    EXPECT_FALSE(registry.realIp(42001));

    char buffer[16] = "untouched";
    size_t size = sizeof buffer;
    EXPECT_EQ(GetReverseProxyRealIp(42001, buffer, &size), 0);
    EXPECT_STREQ(buffer, "untouched");
    // A negative port is answered like an unknown one, not with the -1 that reports a small
    // buffer.
    EXPECT_EQ(GetReverseProxyRealIp(-1, buffer, &size), 0);
}

// A relay's local port is free as soon as its sockets are closed, so a new relay may register under it
// before the old relay's removal runs: that removal leaves the new relay's entry.
TEST(ConnectionRegistryTest, ARelayRemovesOnlyItsOwnEntryUnderAReusedPort)
{
    boost::asio::io_context io;
    // These sockets are never opened; they serve only as the identities of two relays.
    const auto closing = std::make_shared<Gantry::ClientSocket>(boost::asio::ip::tcp::socket(io));
    const auto next = std::make_shared<Gantry::ClientSocket>(boost::asio::ip::tcp::socket(io));
    ConnectionRegistry& registry = ConnectionRegistry::instance();
    registry.addConnection(42002, closing, "192.0.2.10");
    registry.addConnection(42002, next, "192.0.2.11");
    // The late removal: the entry now belongs to the other socket, so nothing may be erased.
    registry.removeConnection(42002, closing);
    EXPECT_EQ(registry.realIp(42002), std::optional<std::string>("192.0.2.11"));
    registry.removeConnection(42002, next);
    EXPECT_FALSE(registry.realIp(42002));
}

// Relay tasks register while the sync server looks up on its own thread.
TEST(ConnectionRegistryTest, ConcurrentRegistrationAndLookUps)
{
    ConnectionRegistry& registry = ConnectionRegistry::instance();
    std::atomic<bool> stop{false};
    std::vector<std::thread> relays;
    for (uint32_t t = 0; t < 4; ++t) {
        relays.emplace_back([&registry, t] {
            for (uint32_t i = 0; i < 2000; ++i) {
                // Each thread has a block of 100 ports to itself, so no relay removes another's
                // entry. The highest is 43000 + 300 + 99 = 43399, the last one the reader visits.
                const uint32_t port = 43000 + t * 100 + i % 100;
                registry.addConnection(port, "198.51.100." + std::to_string(t));
                registry.removeConnection(port);
            }
        });
    }
    std::thread reader([&] {
        char buffer[32];
        while (!stop.load()) {
            for (int port = 43000; port < 43400; ++port) {
                size_t size = sizeof buffer;
                const int result = GetReverseProxyRealIp(port, buffer, &size);
                // -1 would be wrong here, as 32 bytes hold every registered address. A failed
                // ASSERT leaves only this lambda, so the join below still returns.
                ASSERT_TRUE(result == 0 || result == 1);
                if (result == 1) {
                    ASSERT_EQ(std::string(buffer).rfind("198.51.100.", 0), 0u);
                }
            }
        }
    });
    for (std::thread& relay : relays)
        relay.join();
    // Set after the relays are joined, so that the reader runs alongside them to the end, and
    // before its own join, which would otherwise never return.
    stop = true;
    reader.join();
    for (uint32_t port = 43000; port < 43400; ++port)
        EXPECT_FALSE(registry.realIp(port));
}

} // namespace
