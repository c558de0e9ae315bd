#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace Korrin {

// The process-wide memory of login refusals per peer address: a repeated refusal with the same
// reason is logged at most once every 1800 s, with the count of those suppressed meanwhile.
// Main thread only, so it has no lock.
class HandShakeRefusalLog
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static HandShakeRefusalLog& instance();

    // Logs the refusal of a connection at error severity unless it repeats the peer's last reason.
    void refused(uint32_t connectionId, const QByteArray& peer, const QString& reason);
    // Forgets the peers whose entry is more than a day old.
    void prune();

    // Tests move time on; null restores the steady clock.
    void setClock(Clock clock);
    size_t size() const { return m_entries.size(); }
    void clear() { m_entries.clear(); }

private:
    struct Entry
    {
        std::chrono::steady_clock::time_point time;
        int32_t suppressed = 0;
        QString reason;
    };

    struct PeerHash
    {
        size_t operator()(const QByteArray& peer) const { return qHash(peer); }
    };

    std::chrono::steady_clock::time_point now() const;

    std::unordered_map<QByteArray, Entry, PeerHash> m_entries;
    Clock m_clock;
};

} // namespace Korrin
