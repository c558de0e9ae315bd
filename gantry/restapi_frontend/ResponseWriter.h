#pragma once

#include "restapi_frontend/FileBody.h"
#include "restapi_frontend/ReplyBytes.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Gantry {

// What a handler writes for its request: status, headers and body bytes. Written bytes wait here
// until the connection sends them; a flush sends the headers (chunked from then on) and the bytes.
// A file body is sent with its length, read piece by piece; nothing written after it is sent.
class ResponseWriter
{
public:
    void setHeader(std::string name, std::string value);
    void removeHeader(std::string_view name);
    const std::string* header(std::string_view name) const;
    void writeHeader(int status);
    void write(std::string_view bytes)
    {
        if (!m_fixedLength)
            m_pending.append(bytes);
    }
    // Bytes the back end lent, sent from its own buffer.
    void write(std::shared_ptr<const LentText> lent)
    {
        if (!m_fixedLength)
            m_pending.append(std::move(lent));
    }
    void flush() { m_flushWanted = true; }
    // The reply's body is this file content; it is sent at once.
    void setFileBody(FileBody body);

    // The connection's side.
    // An HTTP/1.0 client reads no chunked encoding: a stream to it is sent bare and ends with the
    // connection.
    void setHttp10(bool http10) { m_http10 = http10; }
    int status() const { return m_status; }
    bool headerSent() const { return m_headerSent; }
    // The bytes to send now: the headers when not sent yet (chunked unless final), then the body.
    ReplyBytes take(bool final, bool keepAlive);
    bool flushWanted() const { return m_flushWanted; }
    bool hasPending() const { return !m_pending.empty(); }
    // The file body's bytes not sent yet; appends the next piece of them, false when the file cannot
    // be read.
    bool fileDataLeft() const { return m_file && !m_file->done(); }
    bool appendFileData(std::string& out, size_t max) { return m_file->next(out, max); }
    // The file body's descriptor is closed while the reply waits, the file at path opened again
    // for the next piece.
    void letGoFile(const std::string& path)
    {
        if (m_file)
            m_file->letGo(path);
    }
    // The reply ends only when the connection closes.
    bool endsWithConnection() const { return m_unframed; }

private:
    std::string headerBlock(bool chunked, std::optional<uint64_t> contentLength, bool keepAlive);

    int m_status = 200;
    bool m_statusSet = false;
    bool m_headerSent = false;
    bool m_flushWanted = false;
    bool m_http10 = false;
    bool m_fixedLength = false; // a reply of known length: later writes have no place in it
    bool m_unframed = false;
    std::vector<std::pair<std::string, std::string>> m_headers;
    ReplyBytes m_pending;
    std::optional<FileBody> m_file;
};

} // namespace Gantry
