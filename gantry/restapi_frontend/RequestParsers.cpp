/*
 * Reads the caller's token, query and parameters out of a request, and stages an uploaded file on
 * disk. For a multipart body, beginBody sets up the reader, bodyData feeds it, and the reader
 * calls back into the part methods, which fill the JSON text and the staging file. Failures on the
 * way are stored in members, and ParseHttpRequest reports them at the end. The staging directory
 * belongs to the parser until handedOver() is called; before that, abandon() or the destructor
 * removes it.
 */
#include "restapi_frontend/RequestParsers.h"

#include "interop/Format.h"
#include "restapi_frontend/Multipart.h"

#include <boost/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace Gantry {

namespace {

using K = FrontendError::Kind;

FrontendError err(K kind, std::string_view pattern, std::initializer_list<FormatArg> args = {})
{
    return FrontendError{kind, Format::formatAndEscape(pattern, args)};
}

// Standard Base64 with padding; the message names the first bad byte.
std::optional<std::string> decodeBase64(std::string_view in, std::string& error)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string out;
    size_t i = 0;
    for (; i + 4 <= in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + k];
            // Padding counts just in the last two places of the final group; elsewhere "=" is a
            // bad byte like any other.
            if (c == '=' && k >= 2 && i + 4 == in.size()) {
                v[k] = 0;
                ++pad;
                continue;
            }
            // After a "=" no further character is accepted: "QQ=A" fails at byte 3.
            v[k] = pad ? -1 : value(c);
            if (v[k] < 0) {
                error = "illegal base64 data at input byte " + std::to_string(i + k);
                return std::nullopt;
            }
        }
        if (pad == 1 && in[i + 2] == '=') {
            error = "illegal base64 data at input byte " + std::to_string(i + 2);
            return std::nullopt;
        }
        // Four 6-bit values make three bytes: "TWFu" gives 19, 22, 5, 46, so n is 0x4D616E, "Man".
        // With "TWE=" n is 0x4D6100, and the one pad drops the last byte, leaving "Ma".
        const uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out += char(n >> 16);
        if (pad < 2)
            out += char((n >> 8) & 0xFF);
        if (pad < 1)
            out += char(n & 0xFF);
    }
    // An incomplete group is reported at its start: an input of 6 valid characters names byte 4.
    if (i != in.size()) {
        error = "illegal base64 data at input byte " + std::to_string(i);
        return std::nullopt;
    }
    return out;
}

// The cookies of the request in order: "name=value" pairs split at ";" of every Cookie header.
std::optional<std::string> firstCookie(const HttpRequest& r, std::string_view wanted)
{
    for (const auto& field : r.message.base()) {
        if (field.name() != boost::beast::http::field::cookie)
            continue;
        std::string_view line(field.value().data(), field.value().size());
        while (!line.empty()) {
            const size_t semi = line.find(';');
            std::string_view pair = line.substr(0, semi);
            // The line moves on before the pair is tested, so that "continue" below reaches the
            // next pair.
            line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
            while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
                pair.remove_prefix(1);
            while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t'))
                pair.remove_suffix(1);
            const size_t eq = pair.find('=');
            if (eq == std::string_view::npos || pair.substr(0, eq) != wanted)
                continue;
            // The split is at the first "=", so the padding at the end of a Base64 value stays in
            // it.
            std::string_view value = pair.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
    return std::nullopt;
}

// Drops the error: a request without a usable token still parses, with an empty token.
std::string tokenOnly(const HttpRequest& r)
{
    auto [token, error] = getAuthToken(r);
    return error ? std::string() : token;
}

std::string randomDigits()
{
    std::random_device rd;
    return std::to_string(uint64_t(rd()) << 32 | rd());
}

} // namespace

// Follows passport.user.token through the decoded JSON. Each step that is missing or of another
// type ends in Unauthorized with its own message, so no step reads a value of the wrong type.
std::pair<std::string, MaybeError> parseBreviaSessionCookie(std::string_view value)
{
    std::string decodeError;
    const auto bytes = decodeBase64(value, decodeError);
    if (!bytes)
        return {{}, err(K::Unauthorized, "Failed to decode BreviaSession cookie: %v", {decodeError})};
    boost::system::error_code ec;
    const boost::json::value doc = boost::json::parse(*bytes, ec);
    if (ec)
        return {{}, err(K::Unauthorized, "Failed to parse BreviaSession cookie: %v", {ec.message()})};
    if (!doc.is_object())
        return {{}, err(K::Unauthorized, "Failed to parse BreviaSession cookie: %v", {"not a JSON object"})};
    const auto* passport = doc.get_object().if_contains("passport");
    if (!passport || !passport->is_object())
        return {{}, err(K::Unauthorized, "Failed to parse BreviaSession cookie, missing passport")};
    const auto* user = passport->get_object().if_contains("user");
    if (!user || !user->is_object())
        return {{}, err(K::Unauthorized, "Failed to parse BreviaSession cookie, missing user")};
    const auto* token = user->get_object().if_contains("token");
    if (!token || !token->is_string())
        return {{}, err(K::Unauthorized, "Failed to parse BreviaSession cookie, missing token")};
    return {std::string(token->get_string()), std::nullopt};
}

// The cookie is tried just when the header is absent. An empty header is refused at once, even if
// a valid cookie came with it.
std::pair<std::string, MaybeError> getAuthToken(const HttpRequest& r)
{
    const auto range = r.message.base().equal_range("Private-Token");
    const auto count = std::distance(range.first, range.second);
    if (count > 1)
        return {{}, err(K::BadRequest, "The request has multiple Private-Token headers.")};
    if (count == 1) {
        const auto v = range.first->value();
        if (v.empty())
            return {{}, err(K::Unauthorized, "Private-Token is empty.")};
        return {std::string(v.data(), v.size()), std::nullopt};
    }
    const auto cookie = firstCookie(r, "BreviaSession");
    if (!cookie)
        return {{}, err(K::Unauthorized, "The request should be authenticated. Private-Token header is missing.")};
    return parseBreviaSessionCookie(*cookie);
}

MaybeError QueryParser::ParseHttpRequest(const HttpRequest& r)
{
    query = r.rawQuery;
    authToken = tokenOnly(r);
    subscribe = query.find("subscribe") != std::string::npos;
    return std::nullopt;
}

MaybeError BodyParser::ParseHttpRequest(const HttpRequest& r)
{
    params = r.message.body();
    query = r.rawQuery;
    authToken = tokenOnly(r);
    return std::nullopt;
}

// The "json" part is held in memory; one beyond this refuses the upload.
constexpr size_t kJsonPartLimit = 16u << 20;

// After handedOver() the directory name is empty, so this closes the file at most and leaves the
// staged upload to its new owner.
MultipartParser::~MultipartParser()
{
    abandon();
}

// May be called repeatedly, as m_fd is -1 once closed. A close can report a write that failed
// late, so its error is kept, but never over an earlier one, which is nearer the cause.
void MultipartParser::closeFile()
{
    if (m_fd < 0)
        return;
    if (::close(m_fd) != 0 && !m_stagingError)
        m_stagingError = "close " + m_file + ": " + std::strerror(errno);
    // Reset even when close failed: the number may soon belong to another file, which a second
    // close would hit.
    m_fd = -1;
}

// The file is closed before its directory goes. Clearing the name makes further calls do nothing,
// and a failed removal is ignored.
void MultipartParser::abandon()
{
    closeFile();
    if (m_stagingDir.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(m_stagingDir, ec);
    m_stagingDir.clear();
}

void MultipartParser::beginBody(const HttpRequest& r)
{
    // Tells ParseHttpRequest that the body came in pieces and must not be fed again.
    m_began = true;
    const auto ct = r.message.base()[boost::beast::http::field::content_type];
    auto parsed = MediaType::parse(std::string_view(ct.data(), ct.size()));
    // A refused Content-Type leaves m_reader empty, so bodyData drops the whole body and the error
    // waits in m_headerError for ParseHttpRequest.
    if (auto* e = std::get_if<std::string>(&parsed)) {
        m_headerError = err(K::BadRequest, "This request should be multipart/form-data. ParseMediaType says %v", {*e});
        return;
    }
    const MediaType& mt = std::get<MediaType>(parsed);
    if (mt.type != "multipart/form-data") {
        m_headerError = err(K::BadRequest, "Content-Type should be multipart/form-data");
        return;
    }
    const auto boundary = mt.params.find("boundary");
    if (boundary == mt.params.end()) {
        m_headerError = err(K::BadRequest, "no multipart boundary param in Content-Type");
        return;
    }
    m_reader.emplace(boundary->second, static_cast<MultipartReader::Sink&>(*this));
}

void MultipartParser::bodyData(std::string_view bytes)
{
    if (!m_reader || m_bodyRefused)
        return; // a refused body is read to its end and dropped
    if (!m_reader->feed(bytes)) {
        m_bodyRefused = true;
        abandon(); // a broken upload keeps nothing on disk
    }
}

// A body that the reader does not accept as finished is treated like a broken one: the staged file
// goes even if its own part was written in full.
void MultipartParser::endBody()
{
    if (m_reader && !m_bodyRefused && !m_reader->finish()) {
        m_bodyRefused = true;
        abandon();
    }
}

void MultipartParser::partBegin(const std::string& name, const std::optional<std::string>& filename)
{
    // Whatever matches neither case below stays ignored: other names, a second "data" or "json", a
    // "data" without a file name, a "json" with one.
    m_part = Part::Ignored;
    if (m_bodyRefused)
        return;
    if (name == "data" && filename && !m_haveData) {
        // Set before staging is tried, so a failure is reported by stage() and not taken for a
        // missing part.
        m_haveData = true;
        m_part = Part::Data;
        std::string dir = (std::filesystem::temp_directory_path() / (std::string(kStagingPrefix) + randomDigits())).string();
        // mkdir fails on a name that exists, so the directory is always a new one. After a failure
        // m_fd stays -1, and partData counts the bytes without writing them.
        if (::mkdir(dir.c_str(), 0700) != 0) {
            m_stagingError = "mkdir " + dir + ": " + std::strerror(errno);
            return;
        }
        // Recorded before the file is opened, so that abandon() removes the directory even if open
        // fails.
        m_stagingDir = dir;
        m_file = dir + "/upload";
        m_fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            m_stagingError = "open " + m_file + ": " + std::strerror(errno);
    } else if (name == "json" && !filename && !m_json) {
        m_part = Part::Json;
        m_json.emplace();
    }
}

void MultipartParser::partData(std::string_view bytes)
{
    if (m_part == Part::Json) {
        // Tested before the append, so the text never exceeds the limit: exactly 16777216 bytes
        // pass, one more is refused.
        if (m_json->size() + bytes.size() > kJsonPartLimit) {
            // The rest of the body is dropped.
            m_bodyRefused = true;
            // Stored as a header error because ParseHttpRequest returns that first; the reader
            // itself need not have an error text for this case.
            m_headerError = err(K::BadRequest, "multipart: message too large");
            m_part = Part::Ignored;
            abandon();
            return;
        }
        m_json->append(bytes);
        return;
    }
    if (m_part != Part::Data)
        return;
    // Counts what arrived, whether or not it can be written, for the comparison in stage().
    m_received += bytes.size();
    // One write may take fewer bytes than given, so the loop goes on with the rest; an interrupted
    // call is repeated.
    while (m_fd >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_stagingError = "write " + m_file + ": " + std::strerror(errno);
            // Sets m_fd to -1, so later pieces of the part are counted but no longer written.
            closeFile();
            return;
        }
        m_written += uint64_t(n);
        bytes.remove_prefix(size_t(n));
    }
}

void MultipartParser::partEnd()
{
    if (m_part == Part::Data)
        closeFile();
    m_part = Part::Ignored;
}

// Feeds a body held in the request through the same three steps as a streamed one, then reports
// stored errors before building the parameters. On an error the staging directory stays until
// abandon() or the destructor runs.
MaybeError MultipartParser::ParseHttpRequest(const HttpRequest& r)
{
    if (!m_began) {
        beginBody(r);
        bodyData(r.message.body());
        endBody();
    }
    // Must come before the next test: with m_headerError unset, a refused body implies that
    // m_reader exists, which the call of error() there relies on.
    if (m_headerError)
        return m_headerError;
    if (m_bodyRefused)
        return FrontendError{K::BadRequest, Format::formatAndEscape(m_reader->error())};
    boost::json::object object;
    // Without a "json" part the object stays empty, and a file upload then passes "source" as its
    // single parameter.
    if (m_json) {
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(*m_json, ec);
        if (ec)
            return FrontendError{K::Other, ec.message()};
        if (!v.is_object())
            return FrontendError{K::Other, "json: cannot unmarshal a non-object into the upload's parameters"};
        object = std::move(v.get_object());
    }
    if (!m_haveData) {
        if (!m_json)
            return err(K::BadRequest, "Request doesn't have neither data nor json parts of multipart POST");
        // With no file, just an upload_type of "Note" or "note" is accepted. Its JSON goes on as
        // the client wrote it, and is rebuilt from the object just when a "source" had to be taken
        // out.
        const auto* type = object.if_contains("upload_type");
        if (!type || !type->is_string() || (type->get_string() != "Note" && type->get_string() != "note"))
            return err(K::BadRequest, "Empty data part of multipart request");
        // A client's own "source" never reaches the back end, which reads files from it.
        if (object.erase("source"))
            params = Format::sortedJson(object);
        else
            params = *m_json;
    } else {
        // Runs before the path is handed on, so "source" never names a file whose writing failed.
        // The assignment below replaces a "source" sent by the client.
        if (MaybeError e = stage())
            return e;
        object["source"] = m_file;
        params = Format::sortedJson(object);
    }
    query = r.rawQuery;
    authToken = tokenOnly(r);
    return std::nullopt;
}

// The staged file is complete when every byte of the part reached it.
MaybeError MultipartParser::stage()
{
    // Closed first, since the close itself may set the error tested next.
    closeFile();
    if (m_stagingError)
        return FrontendError{K::Other, *m_stagingError};
    if (m_written != m_received)
        return err(K::InternalServerError, "Written size %v is not equal to the data size %v", {m_written, m_received});
    return std::nullopt;
}

void sweepStaleStagingDirectories(long maxAgeSeconds)
{
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec)
        return;
    const time_t now = ::time(nullptr);
    // If the directory cannot be opened, the iterator equals the end and the loop does nothing.
    for (const auto& entry : std::filesystem::directory_iterator(tmp, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kStagingPrefix, 0) != 0)
            continue;
        struct stat st;
        // lstat does not follow a symbolic link, so a link with a matching name fails the
        // directory test and its target is left alone.
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // A directory's time changes when an entry is added, not when the file inside grows, so
        // the age runs from the creation of the upload file. The limit must therefore exceed the
        // longest time an upload may take. With 3600, an age of 3599 stays and 3600 goes.
        if (now - st.st_mtime < maxAgeSeconds)
            continue;
        std::error_code removeError;
        std::filesystem::remove_all(entry.path(), removeError);
    }
}

} // namespace Gantry
