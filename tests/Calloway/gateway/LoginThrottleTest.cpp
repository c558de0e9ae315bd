// The wait before a password is checked: free for the first failures, then doubling per failure up
// to the bound, counted per account and per client address (an IPv6 client by its /64), forgotten a
// while after the last failure, and an account's failures forgotten at its login.
#include "Calloway/gateway/LoginThrottle.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Calloway::LoginThrottle;
using std::chrono::milliseconds;

struct ManualClock {
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    LoginThrottle::Clock fn() const
    {
        return [now = now] { return *now; };
    }
};

const QString kAnn = QStringLiteral("ann@example.org");

TEST(LoginThrottle, TheWaitGrowsWithEachFailureUpToItsBound)
{
    const ManualClock clock;
    LoginThrottle throttle(clock.fn());
    std::vector<milliseconds> waits;
    for (int i = 0; i < 12; ++i) {
        waits.push_back(throttle.delay(kAnn, "10.0.0.1"));
        throttle.failed(kAnn, "10.0.0.1");
    }
    const std::vector<milliseconds> expected{
        milliseconds(0),    milliseconds(0),    milliseconds(0),    milliseconds(0),
        milliseconds(250),  milliseconds(500),  milliseconds(1000), milliseconds(2000),
        milliseconds(4000), milliseconds(8000), milliseconds(8000), milliseconds(8000)};
    EXPECT_EQ(waits, expected);
}

TEST(LoginThrottle, FailuresCountPerAccountAndPerAddress)
{
    const ManualClock clock;
    LoginThrottle throttle(clock.fn());
    for (int i = 0; i < 6; ++i)
        throttle.failed(kAnn, "10.0.0.1");
    const milliseconds slowed = throttle.delay(kAnn, "10.0.0.1");
    EXPECT_GT(slowed, milliseconds(0));
    EXPECT_EQ(throttle.delay(QStringLiteral("ANN@example.org"), "10.0.0.9"), slowed) << "the account, from anywhere";
    EXPECT_EQ(throttle.delay(QStringLiteral("bo@example.org"), "10.0.0.1"), slowed) << "the address, for any account";
    EXPECT_EQ(throttle.delay(QStringLiteral("bo@example.org"), "10.0.0.9"), milliseconds(0));

    // An IPv6 client counts by its /64 network; a mapped IPv4 address as the IPv4 address.
    for (int i = 0; i < 6; ++i)
        throttle.failed(QStringLiteral("u%1@example.org").arg(i), i % 2 ? "2001:db8:1:2::1" : "2001:db8:1:2:ffff::7");
    EXPECT_EQ(throttle.delay(QStringLiteral("new@example.org"), "2001:db8:1:2::99"), slowed);
    EXPECT_EQ(throttle.delay(QStringLiteral("new@example.org"), "2001:db8:1:3::1"), milliseconds(0));
    EXPECT_EQ(throttle.delay(QStringLiteral("new@example.org"), "::ffff:10.0.0.1"), slowed);
}

TEST(LoginThrottle, ALoginForgetsItsAccountAndTimeForgetsTheRest)
{
    const ManualClock clock;
    LoginThrottle throttle(clock.fn());
    for (int i = 0; i < 6; ++i)
        throttle.failed(kAnn, "10.0.0.1");
    throttle.succeeded(kAnn);
    EXPECT_EQ(throttle.delay(kAnn, "10.0.0.9"), milliseconds(0));
    EXPECT_GT(throttle.delay(kAnn, "10.0.0.1"), milliseconds(0)) << "the address's failures stay";

    *clock.now += LoginThrottle::kMemory;
    EXPECT_GT(throttle.delay(kAnn, "10.0.0.1"), milliseconds(0)) << "still within the memory";
    *clock.now += milliseconds(1);
    EXPECT_EQ(throttle.delay(kAnn, "10.0.0.1"), milliseconds(0));
    throttle.failed(kAnn, "10.0.0.1");
    EXPECT_EQ(throttle.delay(kAnn, "10.0.0.1"), milliseconds(0)) << "counting starts again";
}

TEST(LoginThrottle, ATableFullOfRecentFailuresForgetsTheOlderHalf)
{
    const ManualClock clock;
    LoginThrottle throttle(clock.fn());
    for (int i = 0; i < 6; ++i)
        throttle.failed(kAnn, "10.0.0.1");
    // Each failure adds an account and an address; the table fills up with newer ones.
    for (size_t i = 0; i < LoginThrottle::kMaxEntries; ++i) {
        *clock.now += milliseconds(1);
        throttle.failed(QStringLiteral("u%1@example.org").arg(i), "10.1.0.1");
    }
    EXPECT_EQ(throttle.delay(kAnn, "10.0.0.9"), milliseconds(0)) << "the oldest failures went first";
    EXPECT_GT(throttle.delay(QStringLiteral("x@example.org"), "10.1.0.1"), milliseconds(0)) << "the newest stay";
}

} // namespace
