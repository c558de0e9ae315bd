/*
 * Copies a query pair by pair, replacing the value where the lower-cased key contains one of the
 * secret words. The order, the separators and the keys' own spelling are kept.
 */
#include "restapi_frontend/QueryMask.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace Gantry {

std::string maskSecrets(std::string_view rawQuery)
{
    static constexpr std::array<std::string_view, 4> secretWords{"password", "token", "code", "secret"};
    std::string out;
    size_t start = 0;
    // The "<=" lets a trailing "&" yield one last empty pair, so "a=1&" comes out unchanged.
    while (start <= rawQuery.size()) {
        const size_t amp = rawQuery.find('&', start);
        const std::string_view pair = rawQuery.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const size_t eq = pair.find('=');
        std::string key(pair.substr(0, eq));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        // A match anywhere in the key counts: "Access_Token=abc" becomes "Access_Token=***". A
        // pair without "=" has no value to mask.
        const bool secret = eq != std::string_view::npos
                            && std::any_of(secretWords.begin(), secretWords.end(),
                                           [&](std::string_view w) { return key.find(w) != std::string::npos; });
        // The test of start keeps a leading "&", where the output is still empty at the second
        // pair.
        if (!out.empty() || start > 0)
            out += '&';
        if (secret) {
            out.append(pair.substr(0, eq + 1));
            out += "***";
        } else {
            out.append(pair);
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return out;
}

} // namespace Gantry
