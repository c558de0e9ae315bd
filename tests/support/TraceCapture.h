#pragma once

#include "ferrow/Trace.h"

#include <QByteArray>

#include <memory>
#include <utility>
#include <vector>

namespace TestSupport {

// Collects the trace messages that reach the end of the filter chain while it lives: registered
// last on construction, removed on destruction. Messages from any thread are kept, in arrival order.
class TraceCapture {
public:
    // AtLogLevel sees what the configured filters pass; Everything lowers the log to debug for its life
    // and puts the earlier filters back afterwards.
    enum Scope { AtLogLevel, Everything };
    using Entry = std::pair<Ferrow::Trace::Severity, QByteArray>;

    explicit TraceCapture(Scope scope = AtLogLevel);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<Ferrow::Trace::Message> messages() const;
    // The texts of every message, or of the messages of one severity.
    std::vector<QByteArray> lines() const;
    std::vector<QByteArray> lines(Ferrow::Trace::Severity severity) const;
    std::vector<Entry> entries() const;
    void clear();
    // Every message text, one per line, for failure output.
    QByteArray text() const;
    // How many messages contain the text.
    int count(const QByteArray& text) const;
    // Waits at most timeoutMs for a message containing the text (one from another thread, say).
    bool waitFor(const QByteArray& text, int timeoutMs) const;

private:
    class Collector;
    std::shared_ptr<Collector> m_collector;
    bool m_everything = false;
    std::vector<std::shared_ptr<Ferrow::Trace::Filter>> m_saved;
};

} // namespace TestSupport
