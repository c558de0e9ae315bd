#pragma once

#include "interop/FormatArg.h"
#include "interop/gantry.h"

#include <initializer_list>
#include <string_view>

namespace Gantry {

// Writes libGantry's log lines into the host's logger table; without a table nothing is logged.
// Callable from any thread: the host's entries receive a finished line valid only during the call.
class ClientLogger
{
public:
    explicit ClientLogger(const FxClientLoggerIntf* intf = nullptr) : m_intf(intf) {}

    void LogDebug(std::string_view pattern, std::initializer_list<FormatArg> args = {}) const;
    void LogInfo(std::string_view pattern, std::initializer_list<FormatArg> args = {}) const;
    void LogWarning(std::string_view pattern, std::initializer_list<FormatArg> args = {}) const;
    void LogError(std::string_view pattern, std::initializer_list<FormatArg> args = {}) const;

    const FxClientLoggerIntf* intf() const { return m_intf; }

private:
    void log(void (*entry)(const char*), std::string_view pattern, std::initializer_list<FormatArg> args) const;

    const FxClientLoggerIntf* m_intf;
};

} // namespace Gantry
