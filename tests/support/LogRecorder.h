#pragma once

#include "interop/gantry.h"
#include "locking/Mutex.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <vector>

// Every line the proxy logs, with its severity, for the tests to wait on.
class LogRecorder
{
public:
    static LogRecorder& instance();
    static const FxClientLoggerIntf* table();

    void add(const char* severity, const char* line);
    void clear();
    // Waits until a line of that severity containing the text was logged.
    bool waitFor(const std::string& severity, const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool contains(const std::string& severity, const std::string& text) const;
    std::vector<std::string> lines() const;
    // Called with each line as it is logged (on the logging thread), until cleared.
    void setHook(std::function<void(const std::string&)> hook);

private:
    mutable Locking::Mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines LOCKING_GUARDED_BY(m_mutex); // "severity: text"
    std::function<void(const std::string&)> m_hook LOCKING_GUARDED_BY(m_mutex);
};
