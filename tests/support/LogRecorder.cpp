/*
 * Turns a table of plain logging callbacks into a list of lines that tests can search or wait on.
 * Each callback passes its severity word to the one shared recorder, which stores the line under
 * the mutex, wakes the waiting threads and then calls the hook. Searches match the severity at the
 * start of a line and the text anywhere in it.
 */
#include "support/LogRecorder.h"

#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

namespace {

void logDebug(const char* line) { LogRecorder::instance().add("debug", line); }
void logInfo(const char* line) { LogRecorder::instance().add("info", line); }
void logWarning(const char* line) { LogRecorder::instance().add("warning", line); }
void logError(const char* line) { LogRecorder::instance().add("error", line); }

// The entries are positional, with error ahead of warning; all four functions have the same type,
// so a swap would compile and file lines under the wrong severity.
const FxClientLoggerIntf kTable{logDebug, logInfo, logError, logWarning};

} // namespace

LogRecorder& LogRecorder::instance()
{
    // Never destroyed: the proxy's threads run until the process ends and may still log while it exits.
    static LogRecorder* const recorder = new LogRecorder;
    return *recorder;
}

const FxClientLoggerIntf* LogRecorder::table()
{
    return &kTable;
}

void LogRecorder::add(const char* severity, const char* line)
{
    std::function<void(const std::string&)> hook;
    const std::string entry = std::string(severity) + ": " + line;
    {
        Locking::ScopedLock lock(m_mutex);
        m_lines.push_back(entry);
        // Copied under the lock but called after its release, so the hook may itself use the
        // recorder. A hook copied here can still run after clear or setHook has returned.
        hook = m_hook;
        m_changed.notify_all();
    }
    if (hook)
        hook(entry);
}

void LogRecorder::clear()
{
    Locking::ScopedLock lock(m_mutex);
    m_lines.clear();
    m_hook = nullptr;
}

bool LogRecorder::contains(const std::string& severity, const std::string& text) const
{
    Locking::ScopedLock lock(m_mutex);
    for (const std::string& line : m_lines)
        if (line.rfind(severity + ": ", 0) == 0 && line.find(text) != std::string::npos)
            return true;
    return false;
}

bool LogRecorder::waitFor(const std::string& severity, const std::string& text, std::chrono::milliseconds limit)
{
    Locking::UniqueLock lock(m_mutex);
    // The condition is checked before any waiting, so a line logged earlier and not cleared
    // satisfies the call at once.
    return m_changed.wait_for(lock.native(), limit, [&]() LOCKING_REQUIRES(m_mutex) {
        for (const std::string& line : m_lines)
            if (line.rfind(severity + ": ", 0) == 0 && line.find(text) != std::string::npos)
                return true;
        return false;
    });
}

std::vector<std::string> LogRecorder::lines() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_lines;
}

void LogRecorder::setHook(std::function<void(const std::string&)> hook)
{
    Locking::ScopedLock lock(m_mutex);
    m_hook = std::move(hook);
}
