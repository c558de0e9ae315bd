/*
 * Splits a request target into a raw path, a raw query and a percent-decoded path. The query is
 * cut off first, so a "?" encoded as "%3F" stays in the path, and the query itself is left
 * encoded.
 */
#include "restapi_frontend/HttpRequest.h"

namespace Gantry {

namespace {

// The value 0 to 15 of a hex digit in either case, or -1 for another character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool HttpRequest::splitTarget()
{
    const std::string_view target(message.target().data(), message.target().size());
    const size_t q = target.find('?');
    rawPath = std::string(target.substr(0, q));
    rawQuery = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    // An absolute form ("http://host/path") names the path after the authority.
    if (rawPath.rfind("http://", 0) == 0 || rawPath.rfind("https://", 0) == 0) {
        const size_t slash = rawPath.find('/', rawPath.find("//") + 2);
        rawPath = slash == std::string::npos ? std::string("/") : rawPath.substr(slash);
    }
    path.clear();
    for (size_t i = 0; i < rawPath.size(); ++i) {
        if (rawPath[i] != '%') {
            path += rawPath[i];
            continue;
        }
        // Both digits must be there: "/a%4" has size 4 and its "%" at 2, so 2 + 2 >= 4 refuses it.
        if (i + 2 >= rawPath.size())
            return false;
        const int hi = hexValue(rawPath[i + 1]);
        const int lo = hexValue(rawPath[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        // "%2F" gives 2 * 16 + 15 = 47, a "/" that path no longer tells from a separator; rawPath
        // still does.
        path += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

} // namespace Gantry
