#include "interop/ClientLogger.h"

#include "interop/Format.h"

#include <string>

namespace Gantry {

void ClientLogger::log(void (*entry)(const char*), std::string_view pattern,
                       std::initializer_list<FormatArg> args) const
{
    if (entry == nullptr)
        return;
    try {
        const std::string line = Format::format(pattern, args);
        entry(line.c_str());
    } catch (...) {
        // A line that cannot be made (out of memory) is dropped; logging never fails its caller.
    }
}

void ClientLogger::LogDebug(std::string_view pattern, std::initializer_list<FormatArg> args) const
{
    if (m_intf)
        log(m_intf->log_debug, pattern, args);
}

void ClientLogger::LogInfo(std::string_view pattern, std::initializer_list<FormatArg> args) const
{
    if (m_intf)
        log(m_intf->log_info, pattern, args);
}

void ClientLogger::LogWarning(std::string_view pattern, std::initializer_list<FormatArg> args) const
{
    if (m_intf)
        log(m_intf->log_warning, pattern, args);
}

void ClientLogger::LogError(std::string_view pattern, std::initializer_list<FormatArg> args) const
{
    if (m_intf)
        log(m_intf->log_error, pattern, args);
}

} // namespace Gantry
