/*
 * Swaps the current trace filters for one recorder while an object is in scope: the constructor
 * saves the filters and installs the recorder, the destructor puts the saved ones back in their
 * old order. Messages go into a list under the recorder's mutex, which reading and clearing take
 * too.
 */
#pragma once

#include "ferrow/Trace.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Records every trace message, debug included, while it lives; the earlier filters come back after.
class TraceCapture {
public:
    using Line = std::pair<Ferrow::Trace::Severity, QByteArray>;

    TraceCapture()
        : m_saved(Ferrow::Trace::filters())
        , m_recorder(std::make_shared<Recorder>())
    {
        Ferrow::Trace::initialize(0);
        Ferrow::Trace::addFilter(m_recorder);
    }
    ~TraceCapture()
    {
        Ferrow::Trace::initialize(0);
        for (const auto& filter : m_saved)
            Ferrow::Trace::addFilter(filter);
    }
    // A copy would put the saved filters back a second time when it is destroyed.
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // tracing.
    std::vector<Line> lines() const
    {
        std::lock_guard lock(m_recorder->mutex);
        return m_recorder->lines;
    }
    void clear()
    {
        std::lock_guard lock(m_recorder->mutex);
        m_recorder->lines.clear();
    }

private:
    struct Recorder : Ferrow::Trace::Filter {
        bool filter(const Ferrow::Trace::Message& message) override
        {
            std::lock_guard lock(mutex);
            lines.emplace_back(message.severity, message.text);
            return true;
        }
        std::mutex mutex;
        std::vector<Line> lines;
    };

    std::vector<std::shared_ptr<Ferrow::Trace::Filter>> m_saved;
    std::shared_ptr<Recorder> m_recorder;
};
