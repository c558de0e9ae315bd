/*
 * Keeps an optional start time for each connection-wide wait and compares it with the caller's
 * `now`; no clock is read here.
 */
#include "reverse_proxy/H2Deadlines.h"

namespace Gantry {

bool H2Deadlines::any() const
{
    return m_limits.idle.count() > 0 || m_limits.head.count() > 0 || m_limits.write.count() > 0 ||
        m_limits.stall.count() > 0;
}

void H2Deadlines::mark(std::optional<Clock::time_point>& since, bool set, Clock::time_point now)
{
    // Setting a running mark keeps its first time: set at 0 s and again at 8 s, a 10 s limit still
    // passes at 10 s.
    if (!set)
        since.reset();
    else if (!since)
        since = now;
}

bool H2Deadlines::over(const std::optional<Clock::time_point>& since, std::chrono::seconds limit,
                       Clock::time_point now)
{
    // Without the zero check, a limit of 0 would pass at once.
    return since && limit.count() > 0 && now - *since >= limit;
}

H2Deadlines::Passed H2Deadlines::passed(Clock::time_point now) const
{
    if (over(m_writeSince, m_limits.write, now))
        return Passed::Write;
    if (over(m_headSince, m_limits.head, now))
        return Passed::Head;
    // The acknowledgement shares the header block's limit but counts from its own mark.
    if (over(m_ackSince, m_limits.head, now))
        return Passed::SettingsAck;
    if (over(m_idleSince, m_limits.idle, now))
        return Passed::Idle;
    return Passed::None;
}

bool H2Deadlines::stalled(Clock::time_point since, Clock::time_point now) const
{
    // The caller keeps each stream's start time.
    return over(since, m_limits.stall, now);
}

} // namespace Gantry
