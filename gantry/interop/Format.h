#pragma once

#include "interop/FormatArg.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace boost::json {
class value;
}

namespace Gantry {

// The message texts of libGantry: printf-style patterns with the verbs of FormatArg, and JSON written
// with sorted keys, compactly, with "<", ">" and "&" escaped.
namespace Format {

// Fills the pattern; "%%" is a percent sign, a verb without a value prints "%!v(MISSING)".
std::string format(std::string_view pattern, std::initializer_list<FormatArg> args);
// The pattern filled with the values, wrapped as the message object {"msg":"..."}; with no values the
// pattern is taken literally.
std::string formatAndEscape(std::string_view pattern, std::initializer_list<FormatArg> args = {});
// A JSON string literal (with its quotes) of the text: invalid UTF-8 becomes U+FFFD.
std::string jsonQuote(std::string_view text);
// A text in double quotes with backslash escapes, for %q and header values.
std::string quote(std::string_view text);
// The shortest text of a binary64 number as a JSON number.
std::string jsonNumber(double v);
// The value as compact JSON, object keys in sorted order, every number written as a binary64.
std::string sortedJson(const boost::json::value& v);

} // namespace Format
} // namespace Gantry
