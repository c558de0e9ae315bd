#include "support/TraceCapture.h"

#include <mutex>

namespace TestSupport {

class TraceCapture::Collector : public Ferrow::Trace::Filter {
public:
    bool filter(const Ferrow::Trace::Message& message) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(message);
        return true;
    }

    std::vector<Ferrow::Trace::Message> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Ferrow::Trace::Message> m_messages;
};

TraceCapture::TraceCapture() : m_collector(std::make_shared<Collector>())
{
    Ferrow::Trace::addFilter(m_collector);
}

TraceCapture::~TraceCapture()
{
    Ferrow::Trace::removeFilter(m_collector);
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

} // namespace TestSupport
