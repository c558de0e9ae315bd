#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Gantry {

// Splits a byte stream into lines at line feeds: one carriage return at the end is dropped, white
// space trimmed, empty lines skipped. Text after the last line feed waits for the next chunk; lines
// have no length limit. It belongs to one reading task.
class ndjsonParser
{
public:
    explicit ndjsonParser(std::function<void(std::string_view)> onLine) : m_onLine(std::move(onLine)) {}

    void feed(std::string_view chunk);
    const std::string& pending() const { return m_buffer; }

private:
    std::string m_buffer;
    std::function<void(std::string_view)> m_onLine;
};

} // namespace Gantry
