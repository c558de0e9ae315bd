#include "restapi_frontend/Multipart.h"

#include <algorithm>
#include <cctype>

namespace Gantry {

namespace {

bool isTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F)
        return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

void skipSpace(std::string_view& s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
}

std::string_view takeToken(std::string_view& s)
{
    size_t n = 0;
    while (n < s.size() && isTokenChar(s[n]))
        ++n;
    std::string_view t = s.substr(0, n);
    s.remove_prefix(n);
    return t;
}

// A token or a quoted string; nullopt when neither is there.
std::optional<std::string> takeValue(std::string_view& s)
{
    if (!s.empty() && s.front() == '"') {
        std::string out;
        for (size_t i = 1; i < s.size(); ++i) {
            if (s[i] == '"') {
                s.remove_prefix(i + 1);
                return out;
            }
            if (s[i] == '\\' && i + 1 < s.size())
                ++i;
            out += s[i];
        }
        return std::nullopt;
    }
    const std::string_view t = takeToken(s);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

} // namespace

std::variant<MediaType, std::string> MediaType::parse(std::string_view text)
{
    std::string_view s = text;
    skipSpace(s);
    const size_t semi = s.find(';');
    std::string_view full = s.substr(0, semi);
    while (!full.empty() && (full.back() == ' ' || full.back() == '\t'))
        full.remove_suffix(1);
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : s.substr(semi);
    MediaType mt;
    {
        std::string_view t = full;
        const std::string_view major = takeToken(t);
        if (major.empty())
            return std::string("mime: no media type");
        if (t.empty() || t.front() != '/')
            return std::string("mime: expected slash after first token");
        t.remove_prefix(1);
        const std::string_view minor = takeToken(t);
        if (minor.empty() || !t.empty())
            return std::string("mime: expected token after slash");
        mt.type = lower(full);
    }
    while (!rest.empty()) {
        skipSpace(rest);
        if (rest.empty())
            break;
        if (rest.front() != ';')
            return std::string("mime: invalid media parameter");
        rest.remove_prefix(1);
        skipSpace(rest);
        if (rest.empty())
            break; // a trailing semicolon is allowed
        const std::string name = lower(takeToken(rest));
        if (name.empty() || rest.empty() || rest.front() != '=')
            return std::string("mime: invalid media parameter");
        rest.remove_prefix(1);
        const auto value = takeValue(rest);
        if (!value)
            return std::string("mime: invalid media parameter");
        if (mt.params.count(name))
            return std::string("mime: duplicate parameter name");
        mt.params[name] = *value;
    }
    return mt;
}

std::variant<std::vector<MultipartPart>, std::string> parseMultipart(std::string_view body, std::string_view boundary)
{
    if (boundary.empty() || boundary.size() > 70)
        return std::string("multipart: invalid boundary");
    const std::string dash = "--" + std::string(boundary);
    const std::string delimiter = "\r\n" + dash;
    // The first boundary may follow a preamble.
    size_t pos;
    if (body.substr(0, dash.size()) == dash)
        pos = dash.size();
    else {
        const size_t first = body.find(delimiter);
        if (first == std::string_view::npos)
            return std::string("multipart: NextPart: EOF");
        pos = first + delimiter.size();
    }
    std::vector<MultipartPart> parts;
    for (;;) {
        if (body.substr(pos, 2) == "--")
            return parts; // the closing boundary
        // Transport padding, then the line end.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t'))
            ++pos;
        if (body.substr(pos, 2) != "\r\n")
            return std::string("multipart: NextPart: boundary is not followed by a line end");
        pos += 2;
        const size_t headersEnd = body.find("\r\n\r\n", pos - 2);
        if (headersEnd == std::string_view::npos)
            return std::string("multipart: NextPart: EOF in part headers");
        MultipartPart part;
        std::string_view headers = body.substr(pos, headersEnd >= pos ? headersEnd - pos : 0);
        while (!headers.empty()) {
            const size_t eol = headers.find("\r\n");
            std::string_view line = headers.substr(0, eol);
            headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                return std::string("multipart: NextPart: malformed part header");
            if (lower(line.substr(0, colon)) != "content-disposition")
                continue;
            // The disposition is a bare token with parameters: parse it as a media type "x/<token>".
            std::string_view value = line.substr(colon + 1);
            skipSpace(value);
            auto parsed = MediaType::parse("x/" + std::string(value));
            if (std::holds_alternative<std::string>(parsed))
                return std::string("multipart: NextPart: malformed Content-Disposition");
            auto& mt = std::get<MediaType>(parsed);
            if (mt.type != "x/form-data")
                continue;
            if (auto it = mt.params.find("name"); it != mt.params.end())
                part.name = it->second;
            if (auto it = mt.params.find("filename"); it != mt.params.end())
                part.filename = it->second;
        }
        const size_t dataStart = headersEnd + 4;
        const size_t next = body.find(delimiter, dataStart);
        if (next == std::string_view::npos)
            return std::string("multipart: NextPart: EOF");
        part.data = body.substr(dataStart, next - dataStart);
        if (!part.name.empty())
            parts.push_back(part);
        pos = next + delimiter.size();
    }
}

} // namespace Gantry
