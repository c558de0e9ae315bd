/*
 * Converts between 2^24-per-second raw counts and seconds, milliseconds, Qt dates and text. The
 * conversions split whole seconds from the remainder before scaling, which keeps the intermediate
 * products inside 64 bits. Qt dates pass through milliseconds in both directions.
 */
#include "ferrow/TimeStamp.h"

#include <chrono>
#include <cmath>
#include <istream>
#include <ostream>

namespace Ferrow {

TimeStamp::TimeStamp(const QDateTime& dateTime) : m_raw(fromMilliseconds(dateTime.toMSecsSinceEpoch()).raw()) {}

TimeStamp::TimeStamp(const QDate& date, const QTime& time) : TimeStamp(QDateTime(date, time, Qt::UTC)) {}

TimeStamp TimeStamp::fromSeconds(double seconds)
{
    // Both parts keep the sign of the input: -1.5 gives -1 and -0.5, so raw is -16777216 - 8388608
    // = -25165824.
    const double whole = std::trunc(seconds);
    const double fraction = seconds - whole;
    return TimeStamp(static_cast<int64_t>(whole) * kUnitsPerSecond
                     + static_cast<int64_t>(std::trunc(fraction * double(kUnitsPerSecond))));
}

TimeStamp TimeStamp::fromMilliseconds(int64_t ms)
{
    // The fraction is rounded away from zero, so that asMilliseconds gives back the same count: a time
    // stored to the millisecond reads back as the time written.
    const int64_t fraction = (ms % 1000) * kUnitsPerSecond;
    // For 1 ms, 16777216 / 1000 gives 16777 and the remainder adds 1; 16778 reads back as 1 ms,
    // while 16777 would read back as 0.
    const int64_t units = fraction / 1000 + (fraction % 1000 > 0) - (fraction % 1000 < 0);
    return TimeStamp((ms / 1000) * kUnitsPerSecond + units);
}

TimeStamp TimeStamp::currentTime()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    constexpr int64_t kNsPerSecond = 1000000000;
    return TimeStamp((ns / kNsPerSecond) * kUnitsPerSecond + (ns % kNsPerSecond) * kUnitsPerSecond / kNsPerSecond);
}

double TimeStamp::asSeconds() const
{
    return double(m_raw / kUnitsPerSecond) + double(m_raw % kUnitsPerSecond) / double(kUnitsPerSecond);
}

int64_t TimeStamp::asMilliseconds() const
{
    return (m_raw / kUnitsPerSecond) * 1000 + (m_raw % kUnitsPerSecond) * 1000 / kUnitsPerSecond;
}

QDateTime TimeStamp::asQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(asMilliseconds(), Qt::UTC);
}

std::ostream& operator<<(std::ostream& os, const TimeStamp& t)
{
    return os << t.raw();
}

std::istream& operator>>(std::istream& is, TimeStamp& t)
{
    // Reading into a local leaves t unchanged when extraction fails.
    int64_t raw = 0;
    if (is >> raw)
        t.setRaw(raw);
    return is;
}

} // namespace Ferrow
