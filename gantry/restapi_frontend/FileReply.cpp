/*
 * Answers a request with a file from disk: serveFile opens it, derives a date and an entity tag
 * from its metadata, and tests the request's conditional headers against them. If the file is to
 * be sent, its content type comes from the caller, the extension or the first bytes, and a Range
 * header is turned into byte ranges. The answer's body is a FileBody that owns the descriptor and
 * reads the file as the reply is sent. Headers are set before the status is written throughout,
 * and the refusals end early with a short text or no body.
 */
#include "restapi_frontend/FileReply.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Gantry {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    // The cast matters: tolower is undefined for a negative char, which bytes from 0x80 up are
    // where char is signed.
    for (auto& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The last modification as the reply's validators: the date (whole seconds) and an entity tag
// that changes with the file's size or modification time.
struct Validators
{
    // HTTP dates carry no fraction, so the date tests compare whole seconds; a second change
    // within the same second shows in the tag alone.
    time_t modified = 0;
    std::string etag;
};

// HTTP dates use English day and month names whatever the process's locale (a Qt program takes the
// user's), so they are written and read in the C locale.
locale_t cLocale()
{
    // Created once, on first use, and kept for the life of the process; initialisation of a local
    // static is thread-safe.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

struct EntityTag
{
    bool weak = false;
    // The quotes stay on so that the text compares directly with Validators::etag.
    std::string opaque; // with its quotes
};

// The entity tags of a list ("*" is returned as an opaque text of "*"); none when the list is malformed.
std::optional<std::vector<EntityTag>> parseEtags(std::string_view s)
{
    // For the list "a", W/"b" this gives a strong "a" and a weak "b". Empty elements between
    // commas are skipped, and an empty header gives an empty list, not a malformed one. One bad
    // element discards the tags before it as well.
    std::vector<EntityTag> tags;
    for (;;) {
        s = trim(s);
        while (!s.empty() && s.front() == ',') {
            s.remove_prefix(1);
            s = trim(s);
        }
        if (s.empty())
            return tags;
        if (s.front() == '*') {
            tags.push_back({false, "*"});
            s.remove_prefix(1);
            continue;
        }
        EntityTag tag;
        if (s.substr(0, 2) == "W/") {
            tag.weak = true;
            s.remove_prefix(2);
        }
        if (s.empty() || s.front() != '"')
            return std::nullopt;
        // Entity tags have no escapes, so the next quote ends the tag, and a comma inside the
        // quotes belongs to it.
        const size_t close = s.find('"', 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        tag.opaque = std::string(s.substr(0, close + 1));
        s.remove_prefix(close + 1);
        tags.push_back(std::move(tag));
    }
}

// With strong set, a tag marked W/ never matches, even if its text is equal. A malformed list
// matches nothing, so it fails an If-Match but lets an If-None-Match pass.
bool anyMatches(std::string_view header, const std::string& etag, bool strong)
{
    const auto tags = parseEtags(header);
    if (!tags)
        return false;
    for (const auto& t : *tags) {
        if (t.opaque == "*")
            return true;
        if (t.opaque == etag && !(strong && t.weak))
            return true;
    }
    return false;
}

std::string_view field(const HttpRequest& r, std::string_view name)
{
    // Beast gives an empty value for an absent field, so callers that must tell absent from empty
    // ask hasField first. The view points into the request and must not outlive it.
    const auto v = r.message.base()[boost::beast::string_view(name.data(), name.size())];
    return std::string_view(v.data(), v.size());
}

bool hasField(const HttpRequest& r, std::string_view name)
{
    return r.message.base().find(boost::beast::string_view(name.data(), name.size())) != r.message.base().end();
}

enum class Precondition { Pass, NotModified, Failed };

// The conditional headers in the order the standard gives them precedence.
Precondition checkPreconditions(const HttpRequest& r, const Validators& v)
{
    const bool getOrHead = r.message.method() == boost::beast::http::verb::get
                           || r.message.method() == boost::beast::http::verb::head;
    // The presence of If-Match is enough to switch off If-Unmodified-Since, whether or not a tag
    // matches. A date that does not parse is treated as if the header were not there.
    if (hasField(r, "If-Match")) {
        if (!anyMatches(field(r, "If-Match"), v.etag, true))
            return Precondition::Failed;
    } else if (hasField(r, "If-Unmodified-Since")) {
        const auto since = parseHttpDate(field(r, "If-Unmodified-Since"));
        if (since && v.modified > *since)
            return Precondition::Failed;
    }
    // If-None-Match likewise hides If-Modified-Since: if the tags differ, the file is sent even
    // when its date has not moved. On a match, GET and HEAD learn that their copy is current,
    // while another method is refused.
    if (hasField(r, "If-None-Match")) {
        if (anyMatches(field(r, "If-None-Match"), v.etag, false))
            return getOrHead ? Precondition::NotModified : Precondition::Failed;
    } else if (getOrHead && hasField(r, "If-Modified-Since")) {
        const auto since = parseHttpDate(field(r, "If-Modified-Since"));
        // Equal dates count as not modified, since the client sends back the Last-Modified it was
        // given.
        if (since && v.modified <= *since)
            return Precondition::NotModified;
    }
    return Precondition::Pass;
}

// A Range applies unless an If-Range names another version of the file.
bool rangeApplies(const HttpRequest& r, const Validators& v)
{
    if (!hasField(r, "If-Range"))
        return true;
    const std::string_view ifRange = trim(field(r, "If-Range"));
    if (!ifRange.empty() && (ifRange.front() == '"' || ifRange.substr(0, 2) == "W/")) {
        const auto tags = parseEtags(ifRange);
        // Pieces of two versions must not be joined, so one strong tag equal to the file's is
        // required; a weak or malformed one yields the whole file.
        return tags && tags->size() == 1 && !(*tags)[0].weak && (*tags)[0].opaque == v.etag;
    }
    const auto date = parseHttpDate(ifRange);
    // The date must be equal, not merely later: a later date does not name the version the client
    // holds.
    return date && *date == v.modified;
}

struct ByteRange
{
    uint64_t first = 0;
    // parseRanges stores no range of length 0, which contentRange relies on when it subtracts 1.
    uint64_t length = 0;
};

// Whole means the header is ignored. Unsatisfiable is a well-formed header with no range inside
// the file; it and Invalid both end in a 416, with different texts.
enum class RangeResult { Ranges, Whole, Unsatisfiable, Invalid };

// A Range header with more ranges than this gets the whole file: a few ranges serve a reader, many
// only multiply the parts of the answer.
constexpr size_t kMaxRanges = 16;

// The ranges in ascending order, those that overlap or touch joined into one.
std::vector<ByteRange> mergedRanges(std::vector<ByteRange> ranges)
{
    // Sorting by start lets each range be compared with just the last one merged.
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged;
    for (const ByteRange& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().first + merged.back().length) {
            ByteRange& last = merged.back();
            // The larger of the two ends is kept, since a range may lie wholly inside the one
            // before. Starts and lengths 0+10 and 5+10 become 0+15, while 0+100 and 10+5 stay
            // 0+100.
            last.length = std::max(last.first + last.length, range.first + range.length) - last.first;
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

// "bytes=" followed by "a-b", "a-" and "-n" specs; the satisfiable ones, clipped to the file.
RangeResult parseRanges(std::string_view text, uint64_t size, std::vector<ByteRange>& out)
{
    text = trim(text);
    if (text.substr(0, 6) != "bytes=")
        return RangeResult::Whole; // a unit this server does not serve ranges in
    text.remove_prefix(6);
    bool anySpec = false;
    // Set once a range overlaps the file; it says nothing of ranges overlapping each other.
    bool overlapping = false;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view spec = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (spec.empty())
            continue;
        anySpec = true;
        const size_t dash = spec.find('-');
        if (dash == std::string_view::npos)
            return RangeResult::Invalid;
        auto number = [](std::string_view s) -> std::optional<uint64_t> {
            // Nineteen digits at most fit in 64 bits, so stoull cannot throw; a longer number
            // makes the header invalid. Signs and inner spaces are refused too.
            if (s.empty() || s.size() > 19 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            return std::stoull(std::string(s));
        };
        const std::string_view a = trim(spec.substr(0, dash));
        const std::string_view b = trim(spec.substr(dash + 1));
        // A suffix spec asks for the last n bytes; one longer than the file gets all of it. "-0",
        // or any suffix of an empty file, is valid but selects nothing.
        if (a.empty()) {
            const auto n = number(b);
            if (!n)
                return RangeResult::Invalid;
            if (*n == 0 || size == 0)
                continue;
            const uint64_t len = std::min(*n, size);
            out.push_back({size - len, len});
            overlapping = true;
            continue;
        }
        const auto first = number(a);
        if (!first)
            return RangeResult::Invalid;
        std::optional<uint64_t> last;
        if (!b.empty()) {
            last = number(b);
            if (!last || *last < *first)
                return RangeResult::Invalid;
        }
        // Past the end, the spec is skipped rather than refused. This also covers an empty file,
        // so size - 1 below cannot wrap.
        if (*first >= size)
            continue;
        const uint64_t end = last ? std::min(*last, size - 1) : size - 1;
        out.push_back({*first, end - *first + 1});
        overlapping = true;
    }
    // "bytes=" with nothing after it, or with commas alone, names no range at all.
    if (!anySpec)
        return RangeResult::Invalid;
    return overlapping ? RangeResult::Ranges : RangeResult::Unsatisfiable;
}

std::string contentRange(const ByteRange& range, uint64_t size)
{
    // The last position in the header is inclusive: 900+100 of 1000 is written as "bytes
    // 900-999/1000".
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.first + range.length - 1) + "/"
           + std::to_string(size);
}

std::string randomBoundary()
{
    std::random_device rd;
    // Four 32-bit values as eight hex digits each, and the terminating zero. The boundary must not
    // occur in the file's bytes; its 128 random bits make that a negligible chance, without a
    // search through the file.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    return buf;
}

void plainError(ResponseWriter& w, int status, std::string_view text)
{
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    // Keeps a browser from guessing another type for the text.
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.writeHeader(status);
    w.write(text);
}

} // namespace

std::optional<std::string> typeFromExtension(const std::string& path)
{
    static const std::map<std::string, std::string> types{
        {".avif", "image/avif"},       {".bmp", "image/bmp"},          {".css", "text/css; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"}, {".gif", "image/gif"},    {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"}, {".ico", "image/vnd.microsoft.icon"}, {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},        {".js", "text/javascript; charset=utf-8"}, {".json", "application/json"},
        {".mov", "video/quicktime"},   {".mp3", "audio/mpeg"},         {".mp4", "video/mp4"},
        {".ogg", "audio/ogg"},         {".pdf", "application/pdf"},    {".png", "image/png"},
        {".svg", "image/svg+xml"},     {".tif", "image/tiff"},         {".tiff", "image/tiff"},
        {".txt", "text/plain; charset=utf-8"}, {".wasm", "application/wasm"}, {".wav", "audio/wav"},
        {".webm", "video/webm"},       {".webp", "image/webp"},        {".woff", "font/woff"},
        {".woff2", "font/woff2"},      {".xml", "text/xml; charset=utf-8"}, {".zip", "application/zip"}};
    const size_t dot = path.rfind('.');
    // A slash after the last dot means that the dot belongs to a directory: "/a.b/file" has no
    // extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return std::nullopt;
    if (auto it = types.find(lower(std::string_view(path).substr(dot))); it != types.end())
        return it->second;
    return std::nullopt;
}

std::string formatHttpDate(time_t t)
{
    struct tm tm;
    ::gmtime_r(&t, &tm);
    // The zone is literal text, so the broken-down time must come from gmtime_r, not from local
    // time.
    char buf[64];
    ::strftime_l(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm, cLocale());
    return buf;
}

std::optional<time_t> parseHttpDate(std::string_view text)
{
    const std::string s(trim(text));
    // The three forms HTTP dates may take: the current one with a four-digit year, the older one
    // with dashes and a two-digit year, and that of C's asctime.
    for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
        struct tm tm;
        // Cleared for each attempt, since a format that fails midway may have filled some fields
        // already.
        std::memset(&tm, 0, sizeof tm);
        const char* end = ::strptime_l(s.c_str(), format, &tm, cLocale());
        // Trailing text makes the date invalid. timegm reads the fields as UTC, where mktime would
        // apply the local zone.
        if (end && *end == '\0')
            return ::timegm(&tm);
    }
    return std::nullopt;
}

std::string sniffContentType(std::string_view head)
{
    head = head.substr(0, 512);
    auto starts = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
    struct Signature
    {
        std::string_view bytes;
        const char* type;
    };
    // The first match wins. Signatures containing a zero byte need their explicit length: built
    // from the bare literal, the icon's would be empty and match every file.
    static const Signature signatures[] = {
        {std::string_view("%PDF-"), "application/pdf"},
        {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {std::string_view("\xFF\xD8\xFF", 3), "image/jpeg"},
        {std::string_view("GIF87a"), "image/gif"},
        {std::string_view("GIF89a"), "image/gif"},
        {std::string_view("BM"), "image/bmp"},
        {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
        {std::string_view("ID3"), "audio/mpeg"},
        {std::string_view("OggS\x00", 5), "application/ogg"},
        {std::string_view("\x1A\x45\xDF\xA3", 4), "video/webm"},
        {std::string_view("PK\x03\x04", 4), "application/zip"},
        {std::string_view("\x1F\x8B\x08", 3), "application/x-gzip"},
        {std::string_view("%!PS-Adobe-"), "application/postscript"},
        {std::string_view("\xEF\xBB\xBF", 3), "text/plain; charset=utf-8"},
        {std::string_view("\xFE\xFF", 2), "text/plain; charset=utf-16be"},
        {std::string_view("\xFF\xFE", 2), "text/plain; charset=utf-16le"},
    };
    for (const auto& s : signatures)
        if (starts(s.bytes))
            return s.type;
    // Bytes 4 to 7 hold a length and are passed over; the form name follows them. A form not
    // listed falls through to the tests below.
    if (head.size() >= 12 && starts("RIFF")) {
        if (head.substr(8, 4) == "WEBP")
            return "image/webp";
        if (head.substr(8, 4) == "WAVE")
            return "audio/wave";
        if (head.substr(8, 4) == "AVI ")
            return "video/avi";
    }
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
        // The box length, big-endian. Each byte is made unsigned before it is widened, or one from
        // 0x80 up could extend its sign over the others. Bytes 00 00 00 18 give 24, which passes:
        // at least 12 and a multiple of 4.
        const uint32_t box = uint32_t(uint8_t(head[0])) << 24 | uint32_t(uint8_t(head[1])) << 16
                             | uint32_t(uint8_t(head[2])) << 8 | uint8_t(head[3]);
        if (box >= 12 && box % 4 == 0)
            return head.substr(8, 3) == "qt " ? "video/quicktime" : "video/mp4";
    }
    // Markup after leading white space.
    std::string_view text = head;
    while (!text.empty() && std::strchr("\t\n\f\r ", text.front()))
        text.remove_prefix(1);
    // Sixteen characters are enough: the longest tag below has 14, and one more is needed for the
    // character after it.
    const std::string start = lower(text.substr(0, 16));
    if (start.rfind("<?xml", 0) == 0)
        return "text/xml; charset=utf-8";
    for (std::string_view tag : {"<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font",
                                 "<table", "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"}) {
        // The character after the tag must end its name, so that "<b" does not claim "<base>" nor
        // "<a" claim "<article>".
        if (start.size() > tag.size() && start.compare(0, tag.size(), tag) == 0
            && (start[tag.size()] == ' ' || start[tag.size()] == '>'))
            return "text/html; charset=utf-8";
    }
    const bool binary = std::any_of(head.begin(), head.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // Tab, line feed, form feed, carriage return and escape are allowed in text. Bytes from
        // 0x80 up do not count as binary either, so UTF-8 without a mark is still text; an empty
        // file is text as well.
        return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
    });
    return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

void serveFile(const std::string& path, ResponseWriter& w, const HttpRequest& r, const std::string& knownType)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // The checks are made on the open descriptor, so they hold for the very file that is sent even
    // if the path is replaced meanwhile. A directory can be opened for reading, hence the test for
    // a regular file.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        plainError(w, 404, "404 page not found\n");
        return;
    }
    // The body owns the descriptor from here, so the early returns below close it; fd stays usable
    // for the sniffing read while body lives.
    FileBody body(fd);
    const uint64_t size = uint64_t(st.st_size);
    Validators v;
    v.modified = st.st_mtim.tv_sec;
    char tag[64];
    // Nanoseconds since the epoch and the size, both in hex: a file modified one second after the
    // epoch with 255 bytes gets "3b9aca00-ff".
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"",
                  (unsigned long long)(uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec)),
                  (unsigned long long)size);
    v.etag = tag;
    // Set before the preconditions are tested, so that a 304 or 412 carries the current validators
    // too.
    w.setHeader("Last-Modified", formatHttpDate(v.modified));
    w.setHeader("ETag", v.etag);

    switch (checkPreconditions(r, v)) {
    case Precondition::NotModified: w.writeHeader(304); return;
    case Precondition::Failed: w.writeHeader(412); return;
    case Precondition::Pass: break;
    }

    // The caller's type wins, then the extension; the file's content is read just when neither
    // gives one.
    std::string type = knownType;
    if (type.empty()) {
        if (auto t = typeFromExtension(path)) {
            type = *t;
        } else {
            std::string head(512, '\0');
            const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
            // A failed read leaves an empty head, which is sniffed as plain text.
            head.resize(n > 0 ? size_t(n) : 0);
            type = sniffContentType(head);
        }
    }
    w.setHeader("Accept-Ranges", "bytes");

    std::vector<ByteRange> ranges;
    RangeResult rr = RangeResult::Whole;
    // For a HEAD the Range header is ignored, and the headers describe the whole file.
    if (hasField(r, "Range") && r.message.method() == boost::beast::http::verb::get && rangeApplies(r, v))
        rr = parseRanges(field(r, "Range"), size, ranges);
    if (rr == RangeResult::Invalid || rr == RangeResult::Unsatisfiable) {
        // The body is now an error text, so a disposition set for the file must not go with it.
        // The size in Content-Range tells the client what it may ask for.
        w.removeHeader("content-disposition");
        w.setHeader("Content-Range", "bytes */" + std::to_string(size));
        plainError(w, 416, rr == RangeResult::Invalid ? "invalid range\n" : "invalid range: failed to overlap\n");
        return;
    }
    // Ranges that add up to more than the file (overlapping or repeated), and too many ranges, get the
    // file once instead; the others are served joined where they overlap or touch.
    uint64_t total = 0;
    for (const auto& range : ranges)
        total += range.length;
    // Both tests come before the joining: in a file of 100 bytes, "0-99,0-99" adds up to 200 and
    // gets the whole file, and so do 17 adjacent ranges that would have joined into one.
    if (ranges.size() > kMaxRanges || total > size)
        rr = RangeResult::Whole;
    else
        ranges = mergedRanges(std::move(ranges));
    if (rr == RangeResult::Whole) {
        w.setHeader("Content-Type", type);
        // An empty file adds a segment of length 0, which next drops without reading.
        body.addRange(0, size);
    } else if (ranges.size() == 1) {
        // Several ranges that were joined into one also come here and are sent without multipart
        // framing.
        w.setHeader("Content-Type", type);
        w.setHeader("Content-Range", contentRange(ranges[0], size));
        w.writeHeader(206);
        body.addRange(ranges[0].first, ranges[0].length);
    } else {
        const std::string boundary = randomBoundary();
        w.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
        w.writeHeader(206);
        bool first = true;
        for (const auto& range : ranges) {
            // The line break before a boundary belongs to the delimiter, not to the part, so the
            // first part has none. Framing goes in as text, so size() counts it along with the
            // file's bytes.
            body.addText(std::string(first ? "" : "\r\n") + "--" + boundary + "\r\nContent-Type: " + type
                         + "\r\nContent-Range: " + contentRange(range, size) + "\r\n\r\n");
            body.addRange(range.first, range.length);
            first = false;
        }
        body.addText("\r\n--" + boundary + "--\r\n");
    }
    // The descriptor moves along with the body, so the file stays open after this function
    // returns.
    w.setFileBody(std::move(body));
}

} // namespace Gantry
