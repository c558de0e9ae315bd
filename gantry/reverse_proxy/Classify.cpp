/*
 * Sorts a connection by its first bytes, with TLS as the remainder when neither of the other two
 * tests matches.
 */
#include "reverse_proxy/Classify.h"

#include <array>
#include <cctype>

namespace Gantry {

bool looksLikeTolvik(std::string_view head)
{
    return head.size() >= 6 && head.substr(0, 6) == "tolvik";
}

bool looksLikeHTTP(std::string_view head)
{
    static constexpr std::array<std::string_view, 9> methods{"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                             "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    for (std::string_view method : methods) {
        // A head shorter than the method cannot match, and skipping it keeps head[i] in range.
        if (head.size() < method.size())
            continue;
        bool same = true;
        // Only the method's own letters are compared, in either case, so "get /" passes as GET.
        for (size_t i = 0; i < method.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(head[i])) == method[i];
        if (same)
            return true;
    }
    return false;
}

bool looksLikeTLS(std::string_view head)
{
    // An empty head fails both tests and therefore counts as TLS.
    return !looksLikeTolvik(head) && !looksLikeHTTP(head);
}

} // namespace Gantry
