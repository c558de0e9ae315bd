#include "ferrow/Trace.h"

#include <QDateTime>
#include <QFile>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Ferrow {

namespace {

struct TraceState {
    std::recursive_mutex mutex;
    std::vector<std::shared_ptr<Trace::Filter>> filters;
};

void installDefaults(TraceState& s, int flags)
{
    s.filters.clear();
    if (flags & 1)
        s.filters.push_back(std::make_shared<Trace::SeverityFilter>());
    if (flags & 2) {
        auto console = std::make_shared<Trace::StdFilter>();
        if (flags & 4) // never during the first set-up, which runs before the lock exists
            console->setPrintThreadId(true);
        s.filters.push_back(console);
    }
}

// Never destroyed, so that threads still logging at process exit find it intact.
TraceState& state()
{
    static TraceState* s = [] {
        auto* created = new TraceState;
        installDefaults(*created, 3);
        return created;
    }();
    return *s;
}

QByteArray formatV(const char* fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return QByteArray(fmt);
    if (size_t(n) < sizeof small)
        return QByteArray(small, n);
    QByteArray text(n, Qt::Uninitialized);
    std::vsnprintf(text.data(), size_t(n) + 1, fmt, args);
    return text;
}

void dispatch(const char* module, Trace::Severity severity, QByteArray text)
{
    Trace::Message message;
    message.severity = severity;
    message.module = module ? QByteArray(module) : QByteArray();
    message.text = std::move(text);
    message.time = TimeStamp::currentTime();
    message.threadId = uint64_t(::syscall(SYS_gettid));
    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& filter : s.filters)
        if (!filter->filter(message))
            break;
}

} // namespace

#define FERROW_TRACE_FORWARD(module, severity)                                                                       \
    va_list args;                                                                                                  \
    va_start(args, fmt);                                                                                           \
    QByteArray text = formatV(fmt, args);                                                                          \
    va_end(args);                                                                                                  \
    dispatch(module, severity, std::move(text));

void Trace::debug(const char* fmt, ...)
{
    FERROW_TRACE_FORWARD(nullptr, Debug)
}

void Trace::info(const char* fmt, ...)
{
    FERROW_TRACE_FORWARD(nullptr, Info)
}

void Trace::warning(const char* fmt, ...)
{
    FERROW_TRACE_FORWARD(nullptr, Warning)
}

void Trace::error(const char* fmt, ...)
{
    FERROW_TRACE_FORWARD(nullptr, Error)
}

void Trace::fatal(const char* fmt, ...)
{
    FERROW_TRACE_FORWARD(nullptr, Fatal)
}

void Trace::traceMsg(const char* module, Severity severity, const char* fmt, ...)
{
    FERROW_TRACE_FORWARD(module, severity)
}

#undef FERROW_TRACE_FORWARD

void Trace::trace(const char* module, Severity severity, const QByteArray& text)
{
    dispatch(module, severity, text);
}

const char* Trace::severityName(Severity severity)
{
    switch (severity) {
    case Debug:
        return "debug";
    case Info:
        return "info";
    case Warning:
        return "warning";
    case Error:
        return "error";
    case Fatal:
        return "fatal";
    }
    return "unknown";
}

void Trace::initialize(int flags)
{
    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    installDefaults(s, flags);
}

std::vector<std::shared_ptr<Trace::Filter>> Trace::filters()
{
    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    return s.filters;
}

void Trace::addFilter(std::shared_ptr<Filter> filter)
{
    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    s.filters.push_back(std::move(filter));
}

void Trace::removeFilter(const std::shared_ptr<Filter>& filter)
{
    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    std::erase(s.filters, filter);
}

std::shared_ptr<Trace::Filter> Trace::findOrCreate(Matcher matches, Maker make)
{
    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& filter : s.filters)
        if (matches(filter.get()))
            return filter;
    s.filters.push_back(make());
    return s.filters.back();
}

// Filter settings change under the trace lock, so a message never sees them half-changed.

void Trace::SeverityFilter::setMinimumSeverityLevel(Severity severity)
{
    std::lock_guard lock(state().mutex);
    m_minimum = severity;
}

Trace::Severity Trace::SeverityFilter::minimumSeverityLevel() const
{
    std::lock_guard lock(state().mutex);
    return m_minimum;
}

void Trace::SeverityFilter::setVerboseModules(const std::set<QByteArray>& modules)
{
    std::lock_guard lock(state().mutex);
    m_verbose = modules;
}

std::set<QByteArray> Trace::SeverityFilter::verboseModules() const
{
    std::lock_guard lock(state().mutex);
    return m_verbose;
}

bool Trace::SeverityFilter::filter(const Message& message)
{
    if (message.severity >= m_minimum)
        return true;
    return !message.module.isEmpty() && m_verbose.count(message.module) > 0;
}

struct Trace::StdFilter::Impl {
    bool console = true;
    bool printThreadId = false;
    QFile file;
};

Trace::StdFilter::StdFilter() : d(std::make_unique<Impl>()) {}

Trace::StdFilter::~StdFilter() = default;

void Trace::StdFilter::setConsoleEnabled(bool on)
{
    std::lock_guard lock(state().mutex);
    d->console = on;
}

void Trace::StdFilter::setPrintThreadId(bool on)
{
    std::lock_guard lock(state().mutex);
    d->printThreadId = on;
}

bool Trace::StdFilter::printThreadId() const
{
    std::lock_guard lock(state().mutex);
    return d->printThreadId;
}

bool Trace::StdFilter::setTraceFile(const QString& path)
{
    std::lock_guard lock(state().mutex);
    d->file.close();
    if (path.isEmpty())
        return true;
    d->file.setFileName(path);
    return d->file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

QString Trace::StdFilter::traceFile() const
{
    std::lock_guard lock(state().mutex);
    return d->file.isOpen() ? d->file.fileName() : QString();
}

bool Trace::StdFilter::filter(const Message& message)
{
    static const char kLetters[] = "DIWEF";
    QByteArray line = message.time.asQDateTime().toString(Qt::ISODateWithMs).toLatin1();
    line += ' ';
    line += kLetters[message.severity >= Debug && message.severity <= Fatal ? message.severity : Fatal];
    if (d->printThreadId)
        line += " [" + QByteArray::number(quint64(message.threadId)) + ']';
    if (!message.module.isEmpty())
        line += " <" + message.module + '>';
    line += ' ';
    line += message.text;
    line += '\n';
    if (d->console) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    if (d->file.isOpen()) {
        d->file.write(line);
        d->file.flush();
    }
    return true;
}

} // namespace Ferrow
