#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace Gantry {

// One value of a printf-style message: %v prints its default text form, %T its type name, %q a
// quoted text, %t a boolean, %d an integer, %s a text.
class FormatArg
{
public:
    FormatArg(bool v) : m_value(v) {}
    FormatArg(int v) : m_value(int64_t(v)) {}
    FormatArg(long v) : m_value(int64_t(v)) {}
    FormatArg(long long v) : m_value(int64_t(v)) {}
    FormatArg(unsigned v) : m_value(uint64_t(v)) {}
    FormatArg(unsigned long v) : m_value(uint64_t(v)) {}
    FormatArg(unsigned long long v) : m_value(uint64_t(v)) {}
    FormatArg(double v) : m_value(v) {}
    FormatArg(const char* v) : m_value(std::string(v ? v : "")) {}
    FormatArg(std::string_view v) : m_value(std::string(v)) {}
    FormatArg(const std::string& v) : m_value(v) {}
    // A value shown by %T under its own type name (an answer kind, an error kind).
    static FormatArg typed(std::string typeName, std::string text)
    {
        FormatArg a(std::move(text));
        a.m_typeName = std::move(typeName);
        return a;
    }

    const std::variant<bool, int64_t, uint64_t, double, std::string>& value() const { return m_value; }
    std::string typeName() const;

private:
    std::variant<bool, int64_t, uint64_t, double, std::string> m_value;
    std::string m_typeName;
};

} // namespace Gantry
