#pragma once

#include "ProxyFixture.h"

#include <map>
#include <string>
#include <vector>

// How one request of a WebBrowser goes out.
struct WebBrowserOptions
{
    std::string origin = "http://proxy.test";
    bool csrfHeader = true;
    std::vector<std::string> extraHeaders; // "Name: value"
    std::string contentType = "application/json"; // of a body
};

// One browser against the proxy's public port: it keeps a cookie jar from the Set-Cookie lines it
// receives, sends the cookies back, and echoes "brevia.csrf" in "X-CSRF-Token" as the pages do.
// Requests name the host "proxy.test" and come from that origin unless told otherwise.
class WebBrowser
{
public:
    struct Answer
    {
        int status = 0;
        std::map<std::string, std::string> headers; // names in lower case; the last of each
        std::vector<std::string> setCookies;
        std::string body;
        std::string header(const std::string& name) const;
        // The Set-Cookie line of that cookie, or empty.
        std::string cookieLine(const std::string& name) const;
    };
    using Options = WebBrowserOptions;

    explicit WebBrowser(uint16_t port) : m_port(port) {}

    Answer request(const std::string& method, const std::string& target, const std::string& body = {},
                   const Options& options = Options());
    Answer get(const std::string& target) { return request("GET", target); }
    Answer post(const std::string& target, const std::string& body = {}) { return request("POST", target, body); }

    std::string cookie(const std::string& name) const;
    void setCookie(const std::string& name, const std::string& value) { m_jar[name] = value; }
    void forget(const std::string& name) { m_jar.erase(name); }

private:
    uint16_t m_port;
    std::map<std::string, std::string> m_jar;
};
