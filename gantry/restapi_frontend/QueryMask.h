#pragma once

#include <string>
#include <string_view>

namespace Gantry {

// The raw query for a log line: the values of keys naming a password, token, code or secret are
// written as "***".
std::string maskSecrets(std::string_view rawQuery);

} // namespace Gantry
