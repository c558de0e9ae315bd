#include "restapi_frontend/ResponseWriter.h"

#include <ostream> // the reason texts of Beast print to streams

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace Gantry {

namespace {

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

void ResponseWriter::setHeader(std::string name, std::string value)
{
    for (auto& [n, v] : m_headers) {
        if (sameName(n, name)) {
            v = std::move(value);
            return;
        }
    }
    m_headers.emplace_back(std::move(name), std::move(value));
}

void ResponseWriter::removeHeader(std::string_view name)
{
    m_headers.erase(std::remove_if(m_headers.begin(), m_headers.end(),
                                   [&](const auto& h) { return sameName(h.first, name); }),
                    m_headers.end());
}

const std::string* ResponseWriter::header(std::string_view name) const
{
    for (const auto& [n, v] : m_headers)
        if (sameName(n, name))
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

void ResponseWriter::setFileBody(FileBody body)
{
    if (m_headerSent)
        return;
    m_pending = ReplyBytes();
    m_file.emplace(std::move(body));
    m_flushWanted = true;
}

std::string ResponseWriter::headerBlock(bool chunked, std::optional<uint64_t> contentLength, bool keepAlive)
{
    std::string out = "HTTP/1.1 " + std::to_string(m_status) + " ";
    out += std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(m_status)));
    out += "\r\n";
    // A reply with a body and no type of its own is plain UTF-8 text.
    if (!header("Content-Type") && (!contentLength || *contentLength > 0))
        m_headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    for (const auto& [n, v] : m_headers)
        out += n + ": " + v + "\r\n";
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else if (contentLength && m_status != 304 && m_status != 204) // those two have no body, so no length
        out += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
    if (!keepAlive || (!contentLength && !chunked))
        out += "Connection: close\r\n";
    else if (m_http10)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

ReplyBytes ResponseWriter::take(bool final, bool keepAlive)
{
    ReplyBytes out;
    m_flushWanted = false;
    if (!m_headerSent) {
        m_headerSent = true;
        if (m_file) {
            m_fixedLength = true;
            return ReplyBytes(headerBlock(false, m_file->size(), keepAlive));
        }
        if (final) {
            m_fixedLength = true;
            out = ReplyBytes(headerBlock(false, m_pending.size(), keepAlive));
            out.append(std::move(m_pending));
            m_pending = ReplyBytes();
            return out;
        }
        m_unframed = m_http10;
        out = ReplyBytes(headerBlock(!m_unframed, std::nullopt, keepAlive));
    }
    if (m_fixedLength) {
        m_pending = ReplyBytes();
        return out;
    }
    if (m_unframed) {
        out.append(std::move(m_pending));
        m_pending = ReplyBytes();
        return out;
    }
    if (!m_pending.empty()) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", m_pending.size());
        out.append(size);
        out.append(std::move(m_pending));
        out.append("\r\n");
        m_pending = ReplyBytes();
    }
    if (final)
        out.append("0\r\n\r\n");
    return out;
}

} // namespace Gantry
