/*
 * Records trace messages by adding a filter of its own to the Ferrow::Trace chain. Tracing threads
 * append to the Collector under its mutex, while the test reads copies or counts, or blocks until
 * a text arrives. The readers in TraceCapture build their results from the copy that messages()
 * returns, so they format without holding the lock. In Everything mode the constructor saves the
 * existing filters and starts the chain anew, and the destructor rebuilds it from them.
 */
#include "support/TraceCapture.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

#include <chrono>
#include <condition_variable>

namespace TestSupport {

class TraceCapture::Collector : public Ferrow::Trace::Filter {
public:
    bool filter(const Ferrow::Trace::Message& message) override
    {
        Locking::ScopedLock lock(m_mutex);
        m_messages.push_back(message);
        // Wakes every waiter, since each may be waiting for a different text.
        m_arrived.notify_all();
        return true;
    }

    std::vector<Ferrow::Trace::Message> messages() const
    {
        Locking::ScopedLock lock(m_mutex);
        return m_messages;
    }

    void clear()
    {
        Locking::ScopedLock lock(m_mutex);
        m_messages.clear();
    }

    int count(const QByteArray& text) const
    {
        Locking::ScopedLock lock(m_mutex);
        return countLocked(text);
    }

    // Messages already collected count too, so a text that came before the call succeeds at once;
    // call clear() first to wait for a new one.
    bool waitFor(const QByteArray& text, int timeoutMs) const
    {
        Locking::UniqueLock lock(m_mutex);
        return m_arrived.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                                  [&]() LOCKING_REQUIRES(m_mutex) { return countLocked(text) > 0; });
    }

private:
    // Counts messages, not occurrences: for the messages "ab ab" and "b", the text "ab" gives 1.
    // The caller must hold m_mutex, as count() and the wait predicate do.
    int countLocked(const QByteArray& text) const LOCKING_REQUIRES(m_mutex)
    {
        int n = 0;
        for (const auto& message : m_messages)
            n += message.text.contains(text) ? 1 : 0;
        return n;
    }

    // Mutable so that the const readers can lock and wait.
    mutable Locking::Mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Ferrow::Trace::Message> m_messages LOCKING_GUARDED_BY(m_mutex);
};

TraceCapture::TraceCapture(Scope scope) : m_collector(std::make_shared<Collector>()), m_everything(scope == Everything)
{
    if (m_everything) {
        // Taken before the chain is reset and before the collector joins it, so m_saved holds just
        // the earlier filters.
        m_saved = Ferrow::Trace::filters();
        Ferrow::Trace::initialize(0);
    }
    Ferrow::Trace::addFilter(m_collector);
}

TraceCapture::~TraceCapture()
{
    // At the log level the other filters were never touched, so taking out the collector is
    // enough.
    if (!m_everything) {
        Ferrow::Trace::removeFilter(m_collector);
        return;
    }
    Ferrow::Trace::initialize(0);
    // Added back in their saved order; the collector is not among them.
    for (const auto& filter : m_saved)
        Ferrow::Trace::addFilter(filter);
}

std::vector<TraceCapture::Entry> TraceCapture::entries() const
{
    std::vector<Entry> out;
    for (const auto& message : m_collector->messages())
        out.emplace_back(message.severity, message.text);
    return out;
}

void TraceCapture::clear()
{
    m_collector->clear();
}

std::vector<Ferrow::Trace::Message> TraceCapture::messages() const
{
    return m_collector->messages();
}

std::vector<QByteArray> TraceCapture::lines() const
{
    std::vector<QByteArray> out;
    for (const auto& message : m_collector->messages())
        out.push_back(message.text);
    return out;
}

std::vector<QByteArray> TraceCapture::lines(Ferrow::Trace::Severity severity) const
{
    std::vector<QByteArray> out;
    for (const auto& message : m_collector->messages())
        if (message.severity == severity)
            out.push_back(message.text);
    return out;
}

QByteArray TraceCapture::text() const
{
    QByteArray out;
    for (const auto& message : m_collector->messages())
        out += message.text + '\n';
    return out;
}

int TraceCapture::count(const QByteArray& text) const
{
    return m_collector->count(text);
}

bool TraceCapture::waitFor(const QByteArray& text, int timeoutMs) const
{
    return m_collector->waitFor(text, timeoutMs);
}

} // namespace TestSupport
