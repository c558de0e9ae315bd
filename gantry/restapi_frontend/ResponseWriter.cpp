#include "restapi_frontend/ResponseWriter.h"

#include <ostream>

#include <boost/beast/http/status.hpp>

#include <strings.h>

namespace Gantry {

void ResponseWriter::setHeader(std::string name, std::string value)
{
    for (auto& [n, v] : m_headers) {
        if (strcasecmp(n.c_str(), name.c_str()) == 0) {
            v = std::move(value);
            return;
        }
    }
    m_headers.emplace_back(std::move(name), std::move(value));
}

const std::string* ResponseWriter::header(std::string_view name) const
{
    for (const auto& [n, v] : m_headers)
        if (n.size() == name.size() && strncasecmp(n.c_str(), name.data(), name.size()) == 0)
            return &v;
    return nullptr;
}

void ResponseWriter::writeHeader(int status)
{
    if (m_statusSet || m_headerSent)
        return;
    m_status = status;
    m_statusSet = true;
}

std::string ResponseWriter::headerBlock(bool chunked, size_t contentLength, bool keepAlive)
{
    std::string out = "HTTP/1.1 " + std::to_string(m_status) + " ";
    out += std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(m_status)));
    out += "\r\n";
    // A reply with a body and no type of its own is plain UTF-8 text.
    if (!header("Content-Type") && (chunked || contentLength > 0))
        m_headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    for (const auto& [n, v] : m_headers)
        out += n + ": " + v + "\r\n";
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else
        out += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    if (!keepAlive)
        out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

std::string ResponseWriter::take(bool final, bool keepAlive)
{
    std::string out;
    m_flushWanted = false;
    if (!m_headerSent && final) {
        out = headerBlock(false, m_pending.size(), keepAlive);
        out += m_pending;
        m_pending.clear();
        m_headerSent = true;
        return out;
    }
    if (!m_headerSent) {
        out = headerBlock(true, 0, keepAlive);
        m_headerSent = true;
    }
    if (!m_pending.empty()) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", m_pending.size());
        out += size;
        out += m_pending;
        out += "\r\n";
        m_pending.clear();
    }
    if (final)
        out += "0\r\n\r\n";
    return out;
}

} // namespace Gantry
