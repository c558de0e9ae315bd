/*
 * Parses media types and multipart bodies. The reader is a state machine fed with pieces of any
 * size: it appends them to a buffer, takes steps while the buffer allows one, and passes part
 * contents to a sink. A failure is final and keeps its message. The caller feeds the body, then
 * calls finish(), which tells a complete body from a cut one. parseMultipart() runs the same
 * reader over a body already in memory.
 */
#include "restapi_frontend/Multipart.h"

#include <algorithm>
#include <cctype>

namespace Gantry {

namespace {

// Space, control characters, DEL and non-ASCII bytes are no token characters, nor are the
// separators listed below. The cast keeps bytes from 0x80 up from turning negative where char is
// signed.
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

// Cuts the longest run of token characters off the front of s; the result is empty, and s
// unchanged, when there is none. It points into the caller's text.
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
            // A backslash makes the next character literal, so \" does not end the string.
            if (s[i] == '\\' && i + 1 < s.size())
                ++i;
            out += s[i];
        }
        // The closing quote is missing.
        return std::nullopt;
    }
    const std::string_view t = takeToken(s);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

} // namespace

// Reads the type up to the first semicolon, then the parameters one by one. For "Text/Plain;
// Charset=UTF-8" the type becomes "text/plain" and the parameter "charset" keeps its value
// "UTF-8", since values are not lowered.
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
        // Text left after the second token, as in "a/b c", is refused as well.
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
        // Names are compared in lower case, so "a=1; A=2" counts as a duplicate.
        if (mt.params.count(name))
            return std::string("mime: duplicate parameter name");
        mt.params[name] = *value;
    }
    return mt;
}

namespace {

// Part headers beyond this are refused, so a body without a header end is not held in memory.
constexpr size_t kPartHeaderLimit = 64 * 1024;

} // namespace

MultipartReader::MultipartReader(std::string_view boundary, Sink& sink)
    : m_sink(sink), m_delimiter("\r\n--" + std::string(boundary))
{
    // A bad boundary puts the reader into the failed state at once: the constructor does not
    // throw, and the first feed() returns false.
    if (boundary.empty() || boundary.size() > 70)
        fail("multipart: invalid boundary");
    else
        m_held = "\r\n"; // the first boundary may open the body without a line end before it
}

// Ends an open part first, so that each partBegin() gets its partEnd() even when the body is
// refused. The sink is not told that the part is incomplete; that shows in the results of feed()
// and finish().
bool MultipartReader::fail(std::string message)
{
    if (m_state == State::Body)
        m_sink.partEnd();
    m_state = State::Failed;
    m_error = std::move(message);
    m_held.clear();
    return false;
}

bool MultipartReader::feed(std::string_view bytes)
{
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Done)
        return true;
    m_held.append(bytes);
    // Each step either consumes something and moves to another state, or reports that it needs
    // more bytes. One call can therefore pass through several parts.
    for (;;) {
        bool progressed = false;
        switch (m_state) {
        case State::Preamble: {
            const size_t at = m_held.find(m_delimiter);
            if (at == std::string::npos) {
                // Keep only what may still begin a delimiter.
                if (m_held.size() >= m_delimiter.size())
                    m_held.erase(0, m_held.size() - m_delimiter.size() + 1);
                return true;
            }
            m_held.erase(0, at + m_delimiter.size());
            m_state = State::AfterBoundary;
            progressed = true;
            break;
        }
        case State::AfterBoundary: progressed = afterBoundary(); break;
        case State::Headers: progressed = headers(); break;
        case State::Body: progressed = body(); break;
        case State::Done: m_held.clear(); return true;
        case State::Failed: return false;
        }
        if (m_state == State::Failed)
            return false;
        // No step was possible: the bytes held wait for the next feed().
        if (!progressed)
            return true;
    }
}

// After a delimiter: "--" closes the body, else transport padding and a line end open a part.
bool MultipartReader::afterBoundary()
{
    // Two bytes are needed to tell "--" from a line end.
    if (m_held.size() < 2)
        return false;
    if (m_held.compare(0, 2, "--") == 0) {
        m_state = State::Done;
        m_held.clear();
        return true;
    }
    size_t pos = 0;
    while (pos < m_held.size() && (m_held[pos] == ' ' || m_held[pos] == '\t'))
        ++pos;
    // Bounds the padding, which would otherwise be held for as long as blanks arrive.
    if (pos > kPartHeaderLimit)
        return fail("multipart: NextPart: boundary is not followed by a line end");
    // The line end may still be split: wait for both of its bytes.
    if (m_held.size() < pos + 2)
        return false;
    if (m_held.compare(pos, 2, "\r\n") != 0)
        return fail("multipart: NextPart: boundary is not followed by a line end");
    // The line end stays: a part without headers is the empty line right after it.
    m_held.erase(0, pos);
    m_state = State::Headers;
    return true;
}

// Waits for the empty line that ends the part's headers, takes name and file name from them and
// opens the part. Headers other than Content-Disposition are skipped, but a line without a colon
// refuses the body.
bool MultipartReader::headers()
{
    // The buffer starts with the line end that afterBoundary() left, so a part without headers
    // matches at 0.
    const size_t end = m_held.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (m_held.size() > kPartHeaderLimit)
            return fail("multipart: NextPart: part headers too large");
        return false;
    }
    std::string name;
    std::optional<std::string> filename;
    // Leaves out that first line end. For "\r\nA: b\r\n\r\n" end is 6 and the block is the 4
    // characters "A: b".
    std::string_view block = std::string_view(m_held).substr(2, end >= 2 ? end - 2 : 0);
    while (!block.empty()) {
        const size_t eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return fail("multipart: NextPart: malformed part header");
        if (lower(line.substr(0, colon)) != "content-disposition")
            continue;
        // The disposition is a bare token with parameters: parse it as a media type "x/<token>".
        std::string_view value = line.substr(colon + 1);
        skipSpace(value);
        auto parsed = MediaType::parse("x/" + std::string(value));
        if (std::holds_alternative<std::string>(parsed))
            return fail("multipart: NextPart: malformed Content-Disposition");
        auto& mt = std::get<MediaType>(parsed);
        if (mt.type != "x/form-data")
            continue;
        if (auto it = mt.params.find("name"); it != mt.params.end())
            name = it->second;
        // Stays nullopt without the parameter, so a sink can tell a plain field from a file whose
        // name is empty.
        if (auto it = mt.params.find("filename"); it != mt.params.end())
            filename = it->second;
    }
    // Drops the headers with the empty line's 4 bytes; the content starts right behind.
    m_held.erase(0, end + 4);
    m_sink.partBegin(name, filename);
    m_state = State::Body;
    return true;
}

bool MultipartReader::body()
{
    const size_t at = m_held.find(m_delimiter);
    if (at == std::string::npos) {
        // Everything but a possible start of the delimiter is the part's.
        if (m_held.size() >= m_delimiter.size()) {
            // With 12 bytes held and a delimiter of 5, 12 - 5 + 1 = 8 are passed on and 4 stay,
            // too few to hide a whole delimiter.
            const size_t give = m_held.size() - m_delimiter.size() + 1;
            m_sink.partData(std::string_view(m_held).substr(0, give));
            m_held.erase(0, give);
        }
        return false;
    }
    // A part without content gets partBegin() and partEnd() but no partData().
    if (at > 0)
        m_sink.partData(std::string_view(m_held).substr(0, at));
    m_sink.partEnd();
    m_held.erase(0, at + m_delimiter.size());
    m_state = State::AfterBoundary;
    return true;
}

// Success needs the closing boundary to have been read. In any other state the body was cut short,
// and fail() also closes a part still open.
bool MultipartReader::finish()
{
    switch (m_state) {
    case State::Done: return true;
    case State::Failed: return false;
    case State::Headers: return fail("multipart: NextPart: EOF in part headers");
    default: return fail("multipart: NextPart: EOF");
    }
}

namespace {

// Keeps the parts in memory in the order they arrive. Data goes to the last one, which relies on
// the reader calling partBegin() before partData().
class CollectingSink : public MultipartReader::Sink
{
public:
    void partBegin(const std::string& name, const std::optional<std::string>& filename) override
    {
        parts.push_back({name, filename, {}});
    }
    void partData(std::string_view bytes) override { parts.back().data.append(bytes); }
    void partEnd() override {}

    std::vector<MultipartPart> parts;
};

} // namespace

std::variant<std::vector<MultipartPart>, std::string> parseMultipart(std::string_view body, std::string_view boundary)
{
    CollectingSink sink;
    MultipartReader reader(boundary, sink);
    // finish() runs after a successful feed() alone, so the message returned is that of the first
    // failure.
    if (!reader.feed(body) || !reader.finish())
        return reader.error();
    std::vector<MultipartPart> named;
    // Parts without a name are left out; several with the same name are all kept, in order.
    for (auto& p : sink.parts)
        if (!p.name.empty())
            named.push_back(std::move(p));
    return named;
}

} // namespace Gantry
