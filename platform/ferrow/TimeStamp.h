#pragma once

#include <QDateTime>

#include <cstdint>
#include <iosfwd>
#include <limits>

namespace Ferrow {

// A point in time or a duration: signed 64-bit fixed point with 24 fraction bits (2^24 units a
// second), counted from the Unix epoch in UTC. Integer arithmetic truncates toward zero.
class TimeStamp {
public:
    static constexpr int kFractionBits = 24;
    static constexpr int64_t kUnitsPerSecond = int64_t(1) << kFractionBits;

    constexpr TimeStamp() = default;
    constexpr explicit TimeStamp(int64_t raw) : m_raw(raw) {}
    // UTC date and time; second precision and below are kept to the millisecond.
    explicit TimeStamp(const QDateTime& dateTime);
    TimeStamp(const QDate& date, const QTime& time);

    static constexpr TimeStamp fromRaw(int64_t raw) { return TimeStamp(raw); }
    // Whole seconds × 2^24 plus the fraction × 2^24, truncated.
    static TimeStamp fromSeconds(double seconds);
    static constexpr TimeStamp fromSecondsI(int64_t seconds) { return TimeStamp(seconds * kUnitsPerSecond); }
    static TimeStamp fromMilliseconds(int64_t ms);
    static TimeStamp currentTime();
    // The largest value: "no deadline".
    static constexpr TimeStamp max() { return TimeStamp(std::numeric_limits<int64_t>::max()); }
    static constexpr TimeStamp min() { return TimeStamp(std::numeric_limits<int64_t>::min()); }

    constexpr int64_t raw() const { return m_raw; }
    constexpr void setRaw(int64_t raw) { m_raw = raw; }

    double asSeconds() const;
    // Whole seconds, truncated toward zero.
    constexpr int64_t asSecondsI() const { return m_raw / kUnitsPerSecond; }
    // Whole milliseconds, truncated toward zero.
    int64_t asMilliseconds() const;
    // UTC, millisecond precision.
    QDateTime asQDateTime() const;

    constexpr TimeStamp operator+(TimeStamp o) const { return TimeStamp(m_raw + o.m_raw); }
    constexpr TimeStamp operator-(TimeStamp o) const { return TimeStamp(m_raw - o.m_raw); }
    constexpr TimeStamp operator-() const { return TimeStamp(-m_raw); }
    constexpr TimeStamp& operator+=(TimeStamp o) { m_raw += o.m_raw; return *this; }
    constexpr TimeStamp& operator-=(TimeStamp o) { m_raw -= o.m_raw; return *this; }
    constexpr TimeStamp operator*(int64_t f) const { return TimeStamp(m_raw * f); }
    // Division and remainder as C++ integers: toward zero, remainder with the dividend's sign.
    constexpr TimeStamp operator/(int64_t d) const { return TimeStamp(m_raw / d); }
    constexpr TimeStamp operator%(int64_t d) const { return TimeStamp(m_raw % d); }
    constexpr int64_t operator/(TimeStamp d) const { return m_raw / d.m_raw; }
    constexpr TimeStamp operator%(TimeStamp d) const { return TimeStamp(m_raw % d.m_raw); }

    constexpr auto operator<=>(const TimeStamp&) const = default;

private:
    int64_t m_raw = 0;
};

// Text form: the decimal raw count.
std::ostream& operator<<(std::ostream& os, const TimeStamp& t);
std::istream& operator>>(std::istream& is, TimeStamp& t);

} // namespace Ferrow
