#pragma once

#include "restapi_frontend/FrontendError.h"
#include "restapi_frontend/HttpRequest.h"
#include "restapi_frontend/Multipart.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace Gantry {

// The caller's token: the single "Private-Token" header, else the "BreviaSession" cookie.
std::pair<std::string, MaybeError> getAuthToken(const HttpRequest& r);
std::pair<std::string, MaybeError> parseBreviaSessionCookie(std::string_view value);

// Reads only the query; any mention of "subscribe" in it subscribes.
class QueryParser
{
public:
    MaybeError ParseHttpRequest(const HttpRequest& r);

    bool subscribe = false;
    std::string query;
    std::string authToken;
};

// Passes the request body on unchecked.
class BodyParser
{
public:
    MaybeError ParseHttpRequest(const HttpRequest& r);

    std::string params;
    std::string query;
    std::string authToken;
};

// A multipart upload: the "data" file is staged in a new directory of its own (mode 0700) and its
// path set as "source" of the "json" part's object; a note upload passes its "json" part alone.
// The body may be given as it arrives (beginBody, bodyData, endBody): the file part is written to
// its staging file piece by piece, so an upload of any size holds only small buffers in memory.
class MultipartParser : private MultipartReader::Sink
{
public:
    MultipartParser() = default;
    MultipartParser(const MultipartParser&) = delete;
    MultipartParser& operator=(const MultipartParser&) = delete;
    ~MultipartParser() override;

    void beginBody(const HttpRequest& r);
    void bodyData(std::string_view bytes);
    void endBody();
    // Reads the request's body itself unless it was given as it arrived.
    MaybeError ParseHttpRequest(const HttpRequest& r);
    // Removes the staged upload when the back end has not taken it.
    void abandon();
    // The back end owns the staged file from the call on.
    void handedOver() { m_stagingDir.clear(); }
    const std::string& stagingDirectory() const { return m_stagingDir; }

    std::string params;
    std::string query;
    std::string authToken;

private:
    void partBegin(const std::string& name, const std::optional<std::string>& filename) override;
    void partData(std::string_view bytes) override;
    void partEnd() override;
    MaybeError stage();
    void closeFile();

    enum class Part { Ignored, Data, Json };

    bool m_began = false;
    MaybeError m_headerError;  // the Content-Type refused
    std::optional<MultipartReader> m_reader;
    bool m_bodyRefused = false;
    Part m_part = Part::Ignored;
    bool m_haveData = false;
    std::optional<std::string> m_json;
    std::string m_stagingDir;
    std::string m_file;
    int m_fd = -1;
    uint64_t m_received = 0; // bytes of the data part
    uint64_t m_written = 0;
    std::optional<std::string> m_stagingError; // the system's text
};
// The staging directories of uploads are named with this prefix inside the temporary directory.
inline constexpr const char* kStagingPrefix = "qv-restapi-frontend-";
// Removes staging directories of this user older than the given age (left by an ended process).
void sweepStaleStagingDirectories(long maxAgeSeconds);

} // namespace Gantry
