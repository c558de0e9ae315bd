/*
 * Limits how often the same login refusal is logged for one peer. refused keeps each peer's last
 * reason, the time it was last logged and the repeats held back since; prune drops old entries.
 * Both take the time from now, which a set clock can replace.
 */
#include "server/HandShakeRefusalLog_p.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

namespace Korrin {

namespace {
constexpr std::chrono::seconds kRepeatInterval(1800);
constexpr std::chrono::seconds kForgetAfter(86400);
} // namespace

HandShakeRefusalLog& HandShakeRefusalLog::instance()
{
    static HandShakeRefusalLog log;
    return log;
}

std::chrono::steady_clock::time_point HandShakeRefusalLog::now() const
{
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

void HandShakeRefusalLog::setClock(Clock clock)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_clock = std::move(clock);
}

void HandShakeRefusalLog::refused(uint32_t connectionId, const QByteArray& peer, const QString& reason)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto current = now();
    auto [it, added] = m_entries.try_emplace(peer);
    Entry& entry = it->second;
    if (added)
        entry.time = current;
    const QByteArray text = reason.toUtf8();
    if (entry.reason == reason) {
        // A suppressed repeat leaves entry.time alone, so the interval runs from the last logged
        // line. The same reason at 0, 600 and 1800 s is logged at 0 and at 1800, the latter with 1
        // suppressed.
        if (current - entry.time < kRepeatInterval) {
            ++entry.suppressed;
            return;
        }
        const int32_t suppressed = entry.suppressed;
        entry.time = current;
        entry.suppressed = 0;
        if (suppressed > 0) {
            Ferrow::Trace::error("Connection %u to %s refused: %s (suppressed %d repeated errors)", connectionId,
                                 peer.constData(), text.constData(), suppressed);
        } else {
            Ferrow::Trace::error("Connection %u to %s refused: %s", connectionId, peer.constData(), text.constData());
        }
        return;
    }
    // A changed reason is logged at once and starts a new interval; the count held for the old
    // reason is dropped.
    entry.suppressed = 0;
    entry.time = current;
    entry.reason = reason;
    Ferrow::Trace::error("Connection %u to %s refused: %s", connectionId, peer.constData(), text.constData());
}

void HandShakeRefusalLog::prune()
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto current = now();
    // The age is taken from the last logged refusal, not from the last suppressed one.
    std::erase_if(m_entries, [current](const auto& item) { return current - item.second.time > kForgetAfter; });
}

} // namespace Korrin
