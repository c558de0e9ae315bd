/*
 * Formats printf-style messages and passes them through an ordered chain of filters and sinks held
 * in one shared state. The severity functions expand the text before taking the lock; dispatch
 * then adds the time and thread id and runs the chain under the state's mutex until a filter
 * returns false. Setters and chain edits take the same mutex, while the filter methods rely on
 * dispatch already holding it. Order matters: a severity filter affects only the sinks registered
 * after it.
 */
#include "ferrow/Trace.h"

#include "locking/RecursiveMutex.h"
#include "locking/ScopedLock.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace Ferrow {

namespace {

struct TraceState {
    // Recursive because setters that lock it are also called with it held, as when initialize
    // reaches setPrintThreadId through installDefaults.
    Locking::RecursiveMutex mutex;
    std::vector<std::shared_ptr<Trace::Filter>> filters LOCKING_GUARDED_BY(mutex);
};

void installDefaults(TraceState& s, int flags) LOCKING_REQUIRES(s.mutex)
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
        Locking::ScopedLock lock(created->mutex);
        // Flag 4 must stay out of this call: setPrintThreadId calls state(), which would re-enter
        // the initialiser of s while it is still running.
        installDefaults(*created, 3);
        return created;
    }();
    return *s;
}

QByteArray formatV(const char* fmt, va_list args)
{
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets the copy and args stays fresh
    // for a second pass.
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return QByteArray(fmt);
    // n excludes the terminating NUL: 511 characters still fit the buffer, 512 take the second
    // pass. QByteArray reserves one byte beyond its size, which is where that pass puts the NUL.
    if (size_t(n) < sizeof small)
        return QByteArray(small, n);
    QByteArray text(n, Qt::Uninitialized);
    std::vsnprintf(text.data(), size_t(n) + 1, fmt, args);
    return text;
}

// Whether a sink has written the message being dispatched on this thread to stderr, so that a second
// sink (a file-only one beside the console) does not repeat it there.
thread_local bool t_onStderr = false;

void dispatch(const char* module, Trace::Severity severity, QByteArray text)
{
    Trace::Message message;
    message.severity = severity;
    message.module = module ? QByteArray(module) : QByteArray();
    message.text = std::move(text);
    // Taken before the lock, so two threads' lines can appear in the log slightly out of time
    // order.
    message.time = TimeStamp::currentTime();
    message.threadId = uint64_t(::syscall(SYS_gettid));
    TraceState& s = state();
    Locking::ScopedLock lock(s.mutex);
    t_onStderr = false;
    // The lock is held for the whole walk, so sinks write one message at a time. A filter must not
    // add or remove filters from inside filter(), since that would invalidate this iteration.
    for (const auto& filter : s.filters)
        if (!filter->filter(message))
            break;
}

} // namespace

// A macro because va_start has to run in the variadic function itself and name its last fixed
// parameter, here fmt.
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
    // The text does not go through formatV, so percent signs in it stay literal.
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
    Locking::ScopedLock lock(s.mutex);
    // Clearing and refilling happen under one lock, so no message meets a half-built chain. With
    // flags 0 the chain stays empty and messages go nowhere.
    installDefaults(s, flags);
}

std::vector<std::shared_ptr<Trace::Filter>> Trace::filters()
{
    TraceState& s = state();
    Locking::ScopedLock lock(s.mutex);
    // Returns a copy of the list: later chain edits do not show in it, but the filters themselves
    // are shared and stay alive while the caller holds them.
    return s.filters;
}

void Trace::addFilter(std::shared_ptr<Filter> filter)
{
    TraceState& s = state();
    Locking::ScopedLock lock(s.mutex);
    s.filters.push_back(std::move(filter));
}

void Trace::removeFilter(const std::shared_ptr<Filter>& filter)
{
    TraceState& s = state();
    Locking::ScopedLock lock(s.mutex);
    // Compares pointers, so a filter registered twice is removed twice over, and an unknown one
    // changes nothing.
    std::erase(s.filters, filter);
}

std::shared_ptr<Trace::Filter> Trace::findOrCreate(Matcher matches, Maker make)
{
    // Search and append share one lock, so two threads asking for the same type cannot each
    // register a new filter.
    TraceState& s = state();
    Locking::ScopedLock lock(s.mutex);
    for (const auto& filter : s.filters)
        if (matches(filter.get()))
            return filter;
    s.filters.push_back(make());
    return s.filters.back();
}

// Filter settings change under the trace lock, so a message never sees them half-changed.

void Trace::SeverityFilter::setMinimumSeverityLevel(Severity severity)
{
    Locking::ScopedLock lock(state().mutex);
    m_minimum = severity;
}

Trace::Severity Trace::SeverityFilter::minimumSeverityLevel() const
{
    Locking::ScopedLock lock(state().mutex);
    return m_minimum;
}

void Trace::SeverityFilter::setVerboseModules(const std::set<QByteArray>& modules)
{
    Locking::ScopedLock lock(state().mutex);
    m_verbose = modules;
}

std::set<QByteArray> Trace::SeverityFilter::verboseModules() const
{
    Locking::ScopedLock lock(state().mutex);
    return m_verbose;
}

bool Trace::SeverityFilter::filter(const Message& message)
{
    // Takes no lock itself, as dispatch holds it. With the minimum at Info, a Debug message passes
    // only if its module is in the verbose set; messages without a module never qualify.
    if (message.severity >= m_minimum)
        return true;
    return !message.module.isEmpty() && m_verbose.count(message.module) > 0;
}

namespace {

QByteArray formatLine(const Trace::Message& message, bool printThreadId)
{
    static const char kLetters[] = "DIWEF";
    QByteArray line = message.time.asQDateTime().toString(Qt::ISODateWithMs).toLatin1();
    line += ' ';
    // The severity indexes the letters, so a value outside the enum is mapped to F instead of
    // reading past the array.
    line += kLetters[message.severity >= Trace::Debug && message.severity <= Trace::Fatal ? message.severity : Trace::Fatal];
    if (printThreadId)
        line += " [" + QByteArray::number(quint64(message.threadId)) + ']';
    if (!message.module.isEmpty())
        line += " <" + message.module + '>';
    line += ' ';
    line += message.text;
    line += '\n';
    return line;
}

void writeToStderr(const QByteArray& line)
{
    t_onStderr = true;
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

// The trace file as a descriptor opened for appending. A line goes out whole or not at all: the part of
// a line that a full disk cut off is taken back, the line is counted as dropped, and the count is
// written first once a line fits again.
struct Trace::StdFilter::Impl {
    bool console = true;
    bool printThreadId = false;
    int fd = -1;
    QString path;
    uint64_t dropped = 0;

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        path.clear();
        dropped = 0;
    }

    bool appendWhole(const QByteArray& bytes) const
    {
        // O_APPEND already sends writes to the end; this offset only records where the line should
        // start. It is -1 on a target that cannot seek, and then nothing is cut back.
        const off_t before = ::lseek(fd, 0, SEEK_END);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        if (done == bytes.size())
            return true;
        // Taken back only while the end is still this write's own, not another writer's line.
        struct stat status {};
        // If 30 of 80 bytes reach a 1000-byte file, a size of 1030 proves the tail is ours and it
        // is cut to 1000. A larger size means someone else appended, and the fragment stays.
        if (done > 0 && before >= 0 && ::fstat(fd, &status) == 0 && status.st_size == before + done) {
            [[maybe_unused]] const int cut = ::ftruncate(fd, before);
        }
        return false;
    }

    bool writeLine(const Message& message, const QByteArray& line)
    {
        if (dropped > 0) {
            Message note;
            note.severity = Warning;
            note.time = message.time;
            note.threadId = message.threadId;
            note.text = "Trace # " + QByteArray::number(quint64(dropped))
                        + " log lines were dropped while the log file could not be written";
            // The note must go first. With 3 lines dropped, a failed note makes the count 4 and
            // the current line is not tried; a written note resets it to 0, and a failure of the
            // line itself starts again at 1.
            if (!appendWhole(formatLine(note, printThreadId))) {
                ++dropped;
                return false;
            }
            dropped = 0;
        }
        if (appendWhole(line))
            return true;
        ++dropped;
        return false;
    }
};

Trace::StdFilter::StdFilter() : d(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to destroy it.
Trace::StdFilter::~StdFilter()
{
    d->close();
}

void Trace::StdFilter::setConsoleEnabled(bool on)
{
    Locking::ScopedLock lock(state().mutex);
    d->console = on;
}

void Trace::StdFilter::setPrintThreadId(bool on)
{
    Locking::ScopedLock lock(state().mutex);
    d->printThreadId = on;
}

bool Trace::StdFilter::printThreadId() const
{
    Locking::ScopedLock lock(state().mutex);
    return d->printThreadId;
}

bool Trace::StdFilter::setTraceFile(const QString& path)
{
    Locking::ScopedLock lock(state().mutex);
    // The old file is closed before the new one is opened, so a failed open leaves no trace file
    // and an empty path. The dropped count also restarts at 0.
    d->close();
    if (path.isEmpty())
        return true;
    d->fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (d->fd < 0)
        return false;
    d->path = path;
    return true;
}

QString Trace::StdFilter::traceFile() const
{
    Locking::ScopedLock lock(state().mutex);
    return d->path;
}

bool Trace::StdFilter::filter(const Message& message)
{
    const QByteArray line = formatLine(message, d->printThreadId);
    // A line that another sink of this message already put on stderr is not repeated there.
    if (d->console && !t_onStderr)
        writeToStderr(line);
    // Having no file counts as written, so with the console off and no file an Error is not sent
    // to stderr, while a Fatal still is.
    const bool written = d->fd < 0 || d->writeLine(message, line);
    // With the console off, fatal lines and errors that the file could not take still reach stderr.
    if (!d->console && !t_onStderr && (message.severity >= Fatal || (!written && message.severity >= Error)))
        writeToStderr(line);
    // A sink never stops the chain, so later sinks also get the message.
    return true;
}

} // namespace Ferrow
