#pragma once

#include "restapi_frontend/FrontendError.h"
#include "restapi_frontend/HttpRequest.h"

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
class MultipartParser
{
public:
    MultipartParser() = default;
    MultipartParser(const MultipartParser&) = delete;
    MultipartParser& operator=(const MultipartParser&) = delete;
    ~MultipartParser();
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
    std::string m_stagingDir;
};

// The staging directories of uploads are named with this prefix inside the temporary directory.
inline constexpr const char* kStagingPrefix = "qv-restapi-frontend-";
// Removes staging directories of this user older than the given age (left by an ended process).
void sweepStaleStagingDirectories(long maxAgeSeconds);

} // namespace Gantry
