// The login throttle: attempts count when they start, per account from an address (an IPv6 client by
// its /64) and per address; after the free failures an attempt that comes too soon is refused with the
// wait, doubling per failure up to the bound; a few checks run at once per account and per address;
// failures are forgotten a while after the last and at the account's login; and a full table never
// forgets one client's failures to make room for another's.
#include "Calloway/gateway/LoginThrottle.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Calloway::LoginThrottle;
using std::chrono::milliseconds;
using Outcome = LoginThrottle::Outcome;

struct ManualClock {
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    LoginThrottle::Clock fn() const
    {
        return [now = now] { return *now; };
    }
};

const QString kAnn = QStringLiteral("ann@example.org");
const QString kBo = QStringLiteral("bo@example.org");

// Attempts that each fail as soon as they are let through; the wait of each refused one.
struct Guesser {
    LoginThrottle& throttle;

    // Zero when the attempt was let through (and then failed).
    milliseconds guess(const QString& email, const QByteArray& address)
    {
        const LoginThrottle::Admission a = throttle.admit(email, address);
        if (a.attempt)
            throttle.finish(*a.attempt, Outcome::Refused);
        return a.attempt ? milliseconds(0) : a.retryAfter;
    }
    // Fails count attempts, each once its wait is over.
    void fail(const ManualClock& clock, const QString& email, const QByteArray& address, int count)
    {
        for (int i = 0; i < count; ++i)
            for (milliseconds wait = guess(email, address); wait.count() > 0; wait = guess(email, address))
                *clock.now += wait;
    }
    bool admitted(const QString& email, const QByteArray& address, Outcome outcome = Outcome::Other)
    {
        const LoginThrottle::Admission a = throttle.admit(email, address);
        if (a.attempt)
            throttle.finish(*a.attempt, outcome);
        return a.attempt.has_value();
    }
};

// The spray of many accounts from one address that its own count limits.
void spray(Guesser& g, const ManualClock& clock, const QByteArray& address)
{
    for (int i = 0; i * (LoginThrottle::kFreeFailures + 1) <= LoginThrottle::kFreeAddressFailures; ++i)
        g.fail(clock, QStringLiteral("s%1@example.org").arg(i), address, LoginThrottle::kFreeFailures + 1);
}

TEST(LoginThrottle, AnAttemptTooSoonAfterItsFailuresIsRefusedWithAWaitThatGrowsToItsBound)
{
    const ManualClock clock;
    LoginThrottle throttle(clock.fn());
    Guesser g{throttle};
    std::vector<milliseconds> waits;
    for (int i = 0; i < 12; ++i) {
        const LoginThrottle::Admission a = throttle.admit(kAnn, "10.0.0.1");
        if (a.attempt) {
            waits.push_back(milliseconds(0));
            throttle.finish(*a.attempt, Outcome::Refused);
            continue;
        }
        waits.push_back(a.retryAfter);
        *clock.now += a.retryAfter - milliseconds(1);
        EXPECT_FALSE(g.admitted(kAnn, "10.0.0.1")) << "still too soon, " << i;
        *clock.now += milliseconds(1);
        g.fail(clock, kAnn, "10.0.0.1", 1);
    }
    const std::vector<milliseconds> expected{
        milliseconds(0),    milliseconds(0),    milliseconds(0),    milliseconds(0),
        milliseconds(250),  milliseconds(500),  milliseconds(1000), milliseconds(2000),
        milliseconds(4000), milliseconds(8000), milliseconds(8000), milliseconds(8000)};
    EXPECT_EQ(waits, expected);
}

TEST(LoginThrottle, ConcurrentAttemptsCountWhenTheyStart)
{
    const ManualClock clock;
    LoginThrottle throttle(clock.fn());
    // Checks under way count like failures: however many come at once, only a few are let through.
    std::vector<LoginThrottle::Attempt> running;
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        const LoginThrottle::Admission a = throttle.admit(kAnn, "10.0.0.1");
        if (a.attempt)
            running.push_back(*a.attempt);
        else
            EXPECT_GT(a.retryAfter, milliseconds(0)) << ++refused;
    }
    EXPECT_EQ(running.size(), size_t(LoginThrottle::kChecksPerAccount));
    // Another account of the same address, and the same account from elsewhere, are let through
    // while the address and the account have room for more checks.
    const LoginThrottle::Admission bo = throttle.admit(kBo, "10.0.0.1");
    ASSERT_TRUE(bo.attempt);
    EXPECT_FALSE(throttle.admit(kAnn, "10.0.0.9").attempt) << "the account's checks are all under way";
    for (const auto& a : running)
        throttle.finish(a, Outcome::Refused);
    EXPECT_TRUE(throttle.admit(kAnn, "10.0.0.9").attempt);

    // One address runs at most its share of the password checks, whatever its accounts.
    size_t spray = 0;
    for (int i = 0; i < 20; ++i)
        spray += throttle.admit(QStringLiteral("u%1@example.org").arg(i), "10.0.0.2").attempt.has_value();
    EXPECT_EQ(spray, size_t(LoginThrottle::kChecksPerAddress));
    EXPECT_TRUE(throttle.admit(QStringLiteral("u0@example.org"), "10.0.0.3").attempt) << "other addresses go on";
}

TEST(LoginThrottle, OneAccountsFailuresLeaveTheOtherAccountsOfItsAddressAloneButASprayIsLimited)
{
    const ManualClock clock;
    LoginThrottle throttle(clock.fn());
    Guesser g{throttle};
    g.fail(clock, kAnn, "10.0.0.1", 40);
    EXPECT_GT(g.guess(kAnn, "10.0.0.1"), milliseconds(0));
    EXPECT_GT(g.guess(QStringLiteral("ANN@example.org"), "10.0.0.1"), milliseconds(0)) << "e-mail case is ignored";
    EXPECT_TRUE(g.admitted(kBo, "10.0.0.1")) << "another account of the address";
    EXPECT_TRUE(g.admitted(kAnn, "10.0.0.9")) << "the account from another address";
    EXPECT_GT(g.guess(kAnn, "::ffff:10.0.0.1"), milliseconds(0)) << "a mapped IPv4 address is the IPv4 address";

    // Many accounts from one address: each adds its first failures to the address, which then
    // slows down every account tried from it.
    spray(g, clock, "10.0.0.2");
    EXPECT_GT(g.guess(QStringLiteral("fresh@example.org"), "10.0.0.2"), milliseconds(0));
    EXPECT_TRUE(g.admitted(QStringLiteral("fresh@example.org"), "10.0.0.3"));

    // An IPv6 client counts by its /64 network.
    g.fail(clock, kAnn, "2001:db8:1:2::1", 6);
    EXPECT_GT(g.guess(kAnn, "2001:db8:1:2:ffff::7"), milliseconds(0));
    EXPECT_TRUE(g.admitted(kAnn, "2001:db8:1:3::1"));
}

TEST(LoginThrottle, ALoginForgetsItsAccountsFailuresAndTimeForgetsTheRest)
{
    const ManualClock clock;
    LoginThrottle throttle(clock.fn());
    Guesser g{throttle};
    g.fail(clock, kAnn, "10.0.0.1", 6);
    g.fail(clock, kAnn, "10.0.0.2", 12);
    *clock.now += milliseconds(1000);
    EXPECT_TRUE(g.admitted(kAnn, "10.0.0.1", Outcome::SignedIn));
    for (int i = 0; i <= LoginThrottle::kFreeFailures; ++i)
        EXPECT_EQ(g.guess(kAnn, "10.0.0.1"), milliseconds(0)) << "counting starts again, " << i;
    EXPECT_GT(g.guess(kAnn, "10.0.0.2"), milliseconds(0)) << "the login forgets only its own address's failures";

    // Within the memory a failure adds to the earlier ones; after it, counting starts again.
    *clock.now += LoginThrottle::kMemory - milliseconds(1000);
    g.fail(clock, kAnn, "10.0.0.2", 1);
    EXPECT_EQ(g.guess(kAnn, "10.0.0.2"), LoginThrottle::kLongestDelay);
    *clock.now += LoginThrottle::kMemory + milliseconds(1);
    for (int i = 0; i <= LoginThrottle::kFreeFailures; ++i)
        EXPECT_EQ(g.guess(kAnn, "10.0.0.2"), milliseconds(0)) << "counting starts again, " << i;
}

TEST(LoginThrottle, ThrowawayAccountsNeverClearAnotherAccountsFailures)
{
    const ManualClock clock;
    LoginThrottle throttle(clock.fn());
    Guesser g{throttle};
    g.fail(clock, kAnn, "10.0.0.1", 6);
    const milliseconds slowed = g.guess(kAnn, "10.0.0.1");
    ASSERT_GT(slowed, milliseconds(0));

    // Throwaway e-mails from the same address, then from more addresses than the table holds: the
    // address counts its accounts as a whole beyond its share, and so do the addresses beyond the table.
    for (int i = 0; i < 1000; ++i)
        g.guess(QStringLiteral("t%1@example.org").arg(i), "10.0.0.1");
    for (size_t i = 0; i < LoginThrottle::kMaxAddresses + 40; ++i)
        g.guess(QStringLiteral("t%1@example.org").arg(i),
                "10.2." + QByteArray::number(int(i / 250)) + "." + QByteArray::number(int(i % 250)));
    EXPECT_EQ(g.guess(kAnn, "10.0.0.1"), slowed) << "the account's failures stay";
    EXPECT_GT(g.guess(QStringLiteral("cy@example.org"), "10.9.0.2"), milliseconds(0))
        << "a newcomer to the full table gains no free guesses";

    // Once the failures have expired, newcomers get records of their own again.
    *clock.now += LoginThrottle::kMemory + milliseconds(1);
    spray(g, clock, "10.9.0.3");
    EXPECT_GT(g.guess(QStringLiteral("fresh@example.org"), "10.9.0.3"), milliseconds(0));
    EXPECT_TRUE(g.admitted(QStringLiteral("fresh@example.org"), "10.9.0.4"));
}

} // namespace
