#include "SqlTraceCapture.h"

#include <chrono>

class SqlTraceCapture::Filter : public Ferrow::Trace::Filter {
public:
    bool filter(const Ferrow::Trace::Message& message) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.append(message.text);
        }
        changed.notify_all();
        return true;
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    QList<QByteArray> lines;
};

SqlTraceCapture::SqlTraceCapture()
    : m_filter(std::make_shared<Filter>())
{
    Ferrow::Trace::addFilter(m_filter);
}

SqlTraceCapture::~SqlTraceCapture()
{
    Ferrow::Trace::removeFilter(m_filter);
}

QList<QByteArray> SqlTraceCapture::lines() const
{
    std::lock_guard<std::mutex> lock(m_filter->mutex);
    return m_filter->lines;
}

int SqlTraceCapture::count(const QByteArray& text) const
{
    int n = 0;
    for (const QByteArray& line : lines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

bool SqlTraceCapture::waitFor(const QByteArray& text, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_filter->mutex);
    return m_filter->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const QByteArray& line : m_filter->lines)
            if (line.contains(text))
                return true;
        return false;
    });
}
