#pragma once

#include <chrono>
#include <optional>

namespace Gantry {

// The time limits of one cleartext HTTP/2 connection: the quiet while no stream is open, a header
// block (the client's preface and settings first) that does not complete, the acknowledgement of
// the server's settings, a write to the client that does not end, and a stream whose window stays
// closed while it has an answer to send. Each limit counts from the moment it is marked as waited
// for; a zero limit never passes.
class H2Deadlines
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Passed { None, Idle, Head, SettingsAck, Write };
    struct Limits
    {
        std::chrono::seconds idle{0};
        std::chrono::seconds head{0};
        std::chrono::seconds write{0};
        std::chrono::seconds stall{0};
    };

    explicit H2Deadlines(Limits limits) : m_limits(limits) {}

    bool any() const;
    // Each mark starts the count of its limit when set, and ends it when cleared; a count already
    // running goes on.
    void idle(bool quiet, Clock::time_point now) { mark(m_idleSince, quiet, now); }
    void head(bool open, Clock::time_point now) { mark(m_headSince, open, now); }
    void settingsAck(bool awaited, Clock::time_point now) { mark(m_ackSince, awaited, now); }
    void write(bool pending, Clock::time_point now) { mark(m_writeSince, pending, now); }

    // The first limit passed by now, the write's first: nothing more reaches a client that takes nothing.
    Passed passed(Clock::time_point now) const;
    // A stream's window closed since `since` has stayed closed too long.
    bool stalled(Clock::time_point since, Clock::time_point now) const;

private:
    static void mark(std::optional<Clock::time_point>& since, bool set, Clock::time_point now);
    static bool over(const std::optional<Clock::time_point>& since, std::chrono::seconds limit, Clock::time_point now);

    Limits m_limits;
    std::optional<Clock::time_point> m_idleSince, m_headSince, m_ackSince, m_writeSince;
};

} // namespace Gantry
