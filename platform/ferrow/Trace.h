#pragma once

#include "ferrow/TimeStamp.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace Ferrow {

// The process-wide trace log. Messages pass the registered filters in order; a filter may drop a
// message (SeverityFilter) or write it out (StdFilter: stderr and an optional file). Callers write
// lines as "Class::operation # message". Thread-safe under its own lock; fatal never ends the process.
class Trace {
public:
    enum Severity { Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };

    struct Message {
        Severity severity = Info;
        QByteArray module; // empty for the plain severity functions
        QByteArray text;
        TimeStamp time;
        uint64_t threadId = 0;
    };

    // One stage of the chain. filter returns false to stop the message there.
    class Filter {
    public:
        virtual ~Filter() = default;
        virtual bool filter(const Message& message) = 0;
    };

    // Drops messages below the minimum severity, except debug and info of the verbose modules.
    class SeverityFilter : public Filter {
    public:
        void setMinimumSeverityLevel(Severity severity);
        Severity minimumSeverityLevel() const;
        void setVerboseModules(const std::set<QByteArray>& modules);
        std::set<QByteArray> verboseModules() const;
        bool filter(const Message& message) override;

    private:
        Severity m_minimum = Info;
        std::set<QByteArray> m_verbose;
    };

    // Writes each message as one line to stderr (unless switched off) and to the trace file, if set.
    // The file holds whole lines only: one that does not fit (a full disk) is dropped and counted, and
    // the count is logged once lines fit again. With stderr off, fatal lines still go there, and so do
    // errors that the file could not take.
    class StdFilter : public Filter {
    public:
        StdFilter();
        ~StdFilter() override;
        void setConsoleEnabled(bool on);
        void setPrintThreadId(bool on);
        bool printThreadId() const;
        // Appends to the file; an empty path closes it. False when the file cannot be opened.
        bool setTraceFile(const QString& path);
        QString traceFile() const;
        bool filter(const Message& message) override;

    private:
        struct Impl;
        std::unique_ptr<Impl> d;
    };

    // Flags: 1 a severity filter (minimum Info), 2 a console sink, 4 thread ids on the console.
    // Replaces the filters registered so far. Without a call the log starts as initialize(3).
    static void initialize(int flags);
    static std::vector<std::shared_ptr<Filter>> filters();
    static void addFilter(std::shared_ptr<Filter> filter);
    static void removeFilter(const std::shared_ptr<Filter>& filter);

    // The first registered filter of type T, or a new one with default settings, registered at the end.
    template <typename T>
    static std::shared_ptr<T> findOrCreateFilter()
    {
        return std::static_pointer_cast<T>(findOrCreate(
            [](const Filter* f) { return dynamic_cast<const T*>(f) != nullptr; },
            [] { return std::shared_ptr<Filter>(std::make_shared<T>()); }));
    }

    static void debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void traceMsg(const char* module, Severity severity, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));
    // An already formatted message.
    static void trace(const char* module, Severity severity, const QByteArray& text);

    static const char* severityName(Severity severity);

private:
    using Matcher = bool (*)(const Filter*);
    using Maker = std::shared_ptr<Filter> (*)();
    static std::shared_ptr<Filter> findOrCreate(Matcher matches, Maker make);
};

} // namespace Ferrow
