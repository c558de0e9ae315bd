#pragma once

#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/ProxyLimits.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace Gantry {

// The dashboard as a single-page application from a directory: files by path, and "index.html" of
// the root for every path without a file that has no extension (or ".html"), so the application's
// own routes survive a reload. Files go out through the file-serving routine of the HTTP front end:
// Last-Modified and conditional requests, byte ranges.
class spaHandler
{
public:
    // Null, with the failure's text, when the directory is unusable or has no "index.html".
    static std::shared_ptr<spaHandler> newSpaHandler(const std::string& directory, std::string& error);

    // Writes the answer; false when the connection cannot carry another request.
    boost::asio::awaitable<bool> ServeHTTP(const ProxyRequest& request, breviaTCPConn client) const;

    // The dashboard's own content type for a file name, replacing the file server's for these
    // extensions; empty for the others.
    static std::string contentType(const std::string& path);

private:
    explicit spaHandler(std::string root) : m_root(std::move(root)) {}

    std::string m_root; // absolute, without a trailing slash
};

} // namespace Gantry
