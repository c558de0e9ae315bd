/*
 * Pins down the arithmetic of a time kept as a signed count of 2^24 units per second: conversion
 * from and to seconds, milliseconds and calendar times, division, streaming and the clock. Reading
 * a count as milliseconds truncates toward zero, so writing milliseconds has to round away from
 * zero for the value to survive the round trip. Negative cases stand beside positive ones because
 * the two directions differ below zero.
 */
#include "ferrow/TimeStamp.h"

#include <gtest/gtest.h>

#include <sstream>

using Ferrow::TimeStamp;

namespace {

constexpr int64_t kUnit = TimeStamp::kUnitsPerSecond;

TEST(TimeStampTest, SecondsConvertToFixedPointTruncated)
{
    const struct {
        double seconds;
        int64_t raw;
    } cases[] = {
        {0.0, 0},
        {1.0, kUnit},
        {1.5, kUnit + kUnit / 2},
        {-1.5, -kUnit - kUnit / 2},
        // 1e-7 s is 1.68 units: truncated to 1, and -1 for the negative value (toward zero).
        {1e-7, 1},
        {-1e-7, -1},
        {86400.25, 86400 * kUnit + kUnit / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(TimeStamp::fromSeconds(c.seconds).raw(), c.raw);
        EXPECT_DOUBLE_EQ(TimeStamp(c.raw).asSeconds(), double(c.raw) / double(kUnit));
    }
    EXPECT_EQ(TimeStamp::fromSecondsI(3).raw(), 3 * kUnit);
}

TEST(TimeStampTest, MillisecondsTruncateTowardZero)
{
    const struct {
        int64_t raw;
        int64_t ms;
    } cases[] = {
        {kUnit, 1000},
        {kUnit / 1000, 0},        // 16777 units: 0.99999 ms
        {kUnit / 1000 + 1, 1},    // 16778 units: just above 1 ms
        {-(kUnit / 1000 + 1), -1}, // symmetric for negative durations
        {-kUnit - 1, -1000},
        {5 * kUnit + kUnit / 2, 5500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(TimeStamp(c.raw).asMilliseconds(), c.ms);
    }
    // 1.5 s is a whole number of units, so nothing is rounded here.
    EXPECT_EQ(TimeStamp::fromMilliseconds(1500).raw(), kUnit + kUnit / 2);
    // One millisecond is 16777.216 units. The count goes up to 16778, because 16777 would read
    // back as 0 ms.
    EXPECT_EQ(TimeStamp::fromMilliseconds(1).raw(), kUnit / 1000 + 1);
    EXPECT_EQ(TimeStamp::fromMilliseconds(-1).raw(), -(kUnit / 1000 + 1));
}

TEST(TimeStampTest, MillisecondsReadBackAsWritten)
{
    // A time stored to the millisecond (a database column, a file's text) gives back the same millisecond.
    for (const int64_t base : {int64_t(0), int64_t(1766170000) * 1000, int64_t(-86400) * 1000}) {
        // Two seconds around each base take in all 1000 millisecond remainders; the first base
        // also crosses zero and the last lies before the epoch.
        for (int64_t ms = base - 1000; ms <= base + 1000; ++ms) {
            const TimeStamp t = TimeStamp::fromMilliseconds(ms);
            ASSERT_EQ(t.asMilliseconds(), ms);
            // No count nearer zero has that millisecond.
            if (ms != 0) {
                // One unit nearer zero must already read as another millisecond: 16778 gives 1,
                // 16777 gives 0. Zero is left out because the counts on both sides of it also read
                // as 0.
                ASSERT_NE(TimeStamp(t.raw() - (ms > 0 ? 1 : -1)).asMilliseconds(), ms) << ms;
            }
        }
    }
    // The single millisecond after the full second is what a truncated count would lose.
    const QDateTime when(QDate(2026, 12, 19), QTime(19, 12, 48, 1), Qt::UTC);
    EXPECT_EQ(TimeStamp(when).asQDateTime(), when);
}

TEST(TimeStampTest, DivisionTruncatesAndRemainderKeepsDividendSign)
{
    // The elapsed-time formula: (elapsed % 2^24) * 1000 / 2^24 + (elapsed / 2^24) * 1000.
    const struct {
        int64_t raw;
        int64_t quotient;
        int64_t remainder;
    } cases[] = {
        {3 * kUnit + 5, 3, 5},
        {-(3 * kUnit + 5), -3, -5},
        {kUnit - 1, 0, kUnit - 1},
        {-(kUnit - 1), 0, -(kUnit - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const TimeStamp t(c.raw);
        EXPECT_EQ((t / kUnit).raw(), c.quotient);
        // Both follow C++ integer division: -(3 * kUnit + 5) gives -3 and -5, so quotient times
        // kUnit plus remainder rebuilds the count.
        EXPECT_EQ((t % kUnit).raw(), c.remainder);
        EXPECT_EQ(t / TimeStamp(kUnit), c.quotient);
    }
    EXPECT_EQ((TimeStamp(10) + TimeStamp(5)).raw(), 15);
    EXPECT_EQ((TimeStamp(10) - TimeStamp(15)).raw(), -5);
    EXPECT_EQ((TimeStamp(10) * 3).raw(), 30);
    EXPECT_LT(TimeStamp(1), TimeStamp(2));
    EXPECT_GT(TimeStamp::max(), TimeStamp::currentTime());
}

TEST(TimeStampTest, StreamsTheDecimalRawCount)
{
    std::ostringstream os;
    os << TimeStamp(kUnit) << ' ' << TimeStamp(-42);
    EXPECT_EQ(os.str(), "16777216 -42");

    std::istringstream is("123456789 junk");
    TimeStamp t;
    is >> t;
    EXPECT_EQ(t.raw(), 123456789);
    // No number is left in the stream, so the read fails and the 7 must stay. A plain integer
    // extraction would store 0 in its target instead.
    TimeStamp unchanged(7);
    is >> unchanged;
    EXPECT_EQ(unchanged.raw(), 7);
}

TEST(TimeStampTest, DateTimeRoundTripInUtc)
{
    const QDateTime when(QDate(2024, 2, 29), QTime(13, 45, 30, 250), Qt::UTC);
    const TimeStamp t(when);
    // The integer division drops the 250 ms and kUnit / 4 adds them back, exactly, as kUnit is a
    // power of two.
    EXPECT_EQ(t.raw(), when.toMSecsSinceEpoch() / 1000 * kUnit + kUnit / 4);
    EXPECT_EQ(t.asQDateTime(), when);
    EXPECT_EQ(t.asQDateTime().timeSpec(), Qt::UTC);
    // Date and time are taken as UTC: one second after midnight is one second of units in any
    // local time zone.
    EXPECT_EQ(TimeStamp(QDate(1970, 1, 1), QTime(0, 0, 1)).raw(), kUnit);
    // Before the epoch the millisecond count is negative and still exact.
    const QDateTime before(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC);
    // Half a second before the epoch is -500 ms, stored as exactly -kUnit / 2.
    EXPECT_EQ(TimeStamp(before).asQDateTime(), before);
}

TEST(TimeStampTest, CurrentTimeFollowsTheSystemClock)
{
    const int64_t before = QDateTime::currentMSecsSinceEpoch();
    const int64_t now = TimeStamp::currentTime().asMilliseconds();
    const int64_t after = QDateTime::currentMSecsSinceEpoch();
    // The two clock readings bracket the call; the millisecond of slack allows for rounding on
    // either side.
    EXPECT_GE(now, before - 1);
    EXPECT_LE(now, after + 1);
}

} // namespace
