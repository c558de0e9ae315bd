#include "interop/Format.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Gantry {

std::string FormatArg::typeName() const
{
    if (!m_typeName.empty())
        return m_typeName;
    switch (m_value.index()) {
    case 0: return "bool";
    case 1: return "int";
    case 2: return "uint";
    case 3: return "float64";
    default: return "string";
    }
}

namespace Format {
namespace {

// Length of the UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8Length(std::string_view s, size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

std::string valueText(const FormatArg& a)
{
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, double>) {
                // Default form of a float: shortest round-trip text, exponent form for large or small.
                const double av = std::fabs(v);
                if (v != 0 && (av < 1e-4 || av >= 1e21)) {
                    char buf[64];
                    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
                    return std::string(buf, r.ptr);
                }
                char buf[64];
                auto r = std::to_chars(buf, buf + sizeof buf, v);
                return std::string(buf, r.ptr);
            } else
                return std::to_string(v);
        },
        a.value());
}

} // namespace

std::string quote(std::string_view s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8Length(s, i);
        const auto c = static_cast<unsigned char>(s[i]);
        if (n == 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
            continue;
        }
        if (n == 1) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\v': out += "\\v"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
            }
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string format(std::string_view pattern, std::initializer_list<FormatArg> args)
{
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        const char verb = pattern[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const FormatArg& a = *next++;
        switch (verb) {
        case 'T': out += a.typeName(); break;
        case 'q': out += quote(valueText(a)); break;
        default: out += valueText(a); break;
        }
    }
    return out;
}

std::string jsonQuote(std::string_view s)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8Length(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (n == 1) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += char(c);
            }
        } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80
                   && (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            // The line and paragraph separators end a script line in browsers.
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string formatAndEscape(std::string_view pattern, std::initializer_list<FormatArg> args)
{
    const std::string msg = args.size() == 0 ? std::string(pattern) : format(pattern, args);
    return "{\"msg\":" + jsonQuote(msg) + "}";
}

std::string jsonNumber(double v)
{
    if (!std::isfinite(v))
        return "null";
    char buf[64];
    const double av = std::fabs(v);
    if (av != 0 && (av < 1e-6 || av >= 1e21)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        // Exponent without leading zeros: 1e-07 is written 1e-7.
        const size_t e = s.find('e');
        if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0')
            s.erase(e + 2, 1);
        return s;
    }
    // Shortest round-trip digits, written without an exponent.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string sci(buf, r.ptr);
    const size_t e = sci.find('e');
    const int exponent = std::stoi(sci.substr(e + 1));
    std::string digits;
    bool negative = false;
    for (size_t i = 0; i < e; ++i) {
        if (sci[i] == '-')
            negative = true;
        else if (sci[i] != '.')
            digits += sci[i];
    }
    std::string out;
    const int point = exponent + 1; // digits before the decimal point
    if (point <= 0) {
        out = "0." + std::string(size_t(-point), '0') + digits;
    } else if (size_t(point) >= digits.size()) {
        out = digits + std::string(size_t(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
    }
    return negative ? "-" + out : out;
}

namespace {

void writeSorted(std::string& out, const boost::json::value& v)
{
    switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += jsonNumber(double(v.get_int64())); break;
    case boost::json::kind::uint64: out += jsonNumber(double(v.get_uint64())); break;
    case boost::json::kind::double_: out += jsonNumber(v.get_double()); break;
    case boost::json::kind::string: out += jsonQuote(v.get_string()); break;
    case boost::json::kind::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v.get_array()) {
            if (!first)
                out += ',';
            first = false;
            writeSorted(out, e);
        }
        out += ']';
        break;
    }
    case boost::json::kind::object: {
        const auto& o = v.get_object();
        std::vector<const boost::json::key_value_pair*> pairs;
        for (const auto& kv : o)
            pairs.push_back(&kv);
        std::stable_sort(pairs.begin(), pairs.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
        // A key given twice keeps its last value, as a decoding into a map does.
        out += '{';
        bool first = true;
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (i + 1 < pairs.size() && pairs[i + 1]->key() == pairs[i]->key())
                continue;
            if (!first)
                out += ',';
            first = false;
            out += jsonQuote(pairs[i]->key());
            out += ':';
            writeSorted(out, pairs[i]->value());
        }
        out += '}';
        break;
    }
    }
}

} // namespace

std::string sortedJson(const boost::json::value& v)
{
    std::string out;
    writeSorted(out, v);
    return out;
}

} // namespace Format
} // namespace Gantry
