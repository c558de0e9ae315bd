#pragma once

#include "ferrow/Trace.h"

#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <memory>
#include <mutex>

// Collects the trace lines written while it exists, from any thread.
class SqlTraceCapture {
public:
    SqlTraceCapture();
    ~SqlTraceCapture();

    QList<QByteArray> lines() const;
    // Lines containing the text.
    int count(const QByteArray& text) const;
    // Waits at most timeoutMs for a line containing the text.
    bool waitFor(const QByteArray& text, int timeoutMs) const;

private:
    class Filter;
    std::shared_ptr<Filter> m_filter;
};
