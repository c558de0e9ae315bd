#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Gantry {

// What a handler writes for its request: status, headers and body bytes. Written bytes wait here
// until the connection sends them; a flush sends the headers (chunked from then on) and the bytes.
class ResponseWriter
{
public:
    void setHeader(std::string name, std::string value);
    const std::string* header(std::string_view name) const;
    void writeHeader(int status);
    void write(std::string_view bytes) { m_pending.append(bytes); }
    void flush() { m_flushWanted = true; }

    // The connection's side.
    int status() const { return m_status; }
    bool headerSent() const { return m_headerSent; }
    // The bytes to send now: the headers when not sent yet (chunked unless final), then the body.
    std::string take(bool final, bool keepAlive);
    bool flushWanted() const { return m_flushWanted; }
    bool hasPending() const { return !m_pending.empty(); }

private:
    std::string headerBlock(bool chunked, size_t contentLength, bool keepAlive);

    int m_status = 200;
    bool m_statusSet = false;
    bool m_headerSent = false;
    bool m_flushWanted = false;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_pending;
};

} // namespace Gantry
