/*
 * Works on raw HTTP/2 bytes without an nghttp2 session, so a test can see and send single frames.
 * After openByUpgrade the caller reads frames one at a time or splits a recorded stream, and
 * Statuses decodes the header blocks among them into a status for each stream.
 */
#include "H2Wire.h"

#include "ProxyFixture.h"

namespace H2Wire {

bool openByUpgrade(TcpClient& client, const std::string& target)
{
    client.send("GET " + target + " HTTP/1.1\r\nHost: proxy.test\r\nConnection: Upgrade, HTTP2-Settings\r\n"
                "Upgrade: h2c\r\nHTTP2-Settings: \r\n\r\n");
    std::string head;
    // Single-byte reads leave the frames behind the blank line for readFrame.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        const std::string byte = client.read(1);
        if (byte.empty())
            return false;
        head += byte;
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0)
        return false;
    client.send(kPreface + frame(NGHTTP2_SETTINGS, 0, 0, ""));
    return true;
}

std::vector<Frame> framesOf(const std::string& bytes)
{
    std::vector<Frame> frames;
    const auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(bytes[i])); };
    // A frame has a 9-byte header, whose first three bytes give the payload's length: 00 01 02
    // means 258. An incomplete frame at the end is left out.
    for (size_t at = 0; at + 9 <= bytes.size();) {
        const size_t length = (byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2);
        if (at + 9 + length > bytes.size())
            break;
        // The mask clears the reserved top bit of the stream number.
        Frame f{int(byte(at + 3)), uint8_t(byte(at + 4)),
                ((byte(at + 5) << 24) | (byte(at + 6) << 16) | (byte(at + 7) << 8) | byte(at + 8)) & 0x7fffffffu,
                bytes.substr(at + 9, length), 0};
        // The payload starts with the last stream's number, so the error code lies 4 bytes in, at
        // offset 13.
        if (f.type == NGHTTP2_GOAWAY && length >= 8)
            f.goawayError = (byte(at + 13) << 24) | (byte(at + 14) << 16) | (byte(at + 15) << 8) | byte(at + 16);
        frames.push_back(std::move(f));
        at += 9 + length;
    }
    return frames;
}

Frame readFrame(TcpClient& client)
{
    const std::string head = client.read(9);
    const auto byte = [&](size_t i) { return size_t(static_cast<unsigned char>(head[i])); };
    // Type -1, which no real frame has, reports that the connection ended first.
    if (head.size() < 9)
        return Frame{-1, 0, 0, {}, 0};
    const std::string payload = client.read((byte(0) << 16) | (byte(1) << 8) | byte(2));
    std::vector<Frame> frames = framesOf(head + payload);
    return frames.empty() ? Frame{-1, 0, 0, {}, 0} : std::move(frames.front());
}

Statuses::Statuses()
{
    nghttp2_hd_inflate_new(&m_inflater);
}

Statuses::~Statuses()
{
    nghttp2_hd_inflate_del(m_inflater);
}

// HPACK keeps a table across blocks, so one Statuses must get all header frames of a connection in
// order.
void Statuses::take(const std::vector<Frame>& frames)
{
    for (const Frame& f : frames) {
        if (f.type != NGHTTP2_HEADERS && f.type != NGHTTP2_CONTINUATION)
            continue;
        // The proxy pads no frame and sends no priority.
        m_block += f.payload;
        // The block is kept in m_block, even between calls, until its last fragment has come.
        if (!(f.flags & NGHTTP2_FLAG_END_HEADERS))
            continue;
        const auto* in = reinterpret_cast<const uint8_t*>(m_block.data());
        size_t left = m_block.size();
        for (;;) {
            nghttp2_nv nv;
            int flags = 0;
            const ssize_t used = nghttp2_hd_inflate_hd2(m_inflater, &nv, &flags, in, left, 1);
            if (used < 0)
                break;
            in += used;
            left -= size_t(used);
            if (flags & NGHTTP2_HD_INFLATE_EMIT) {
                const std::string name(reinterpret_cast<const char*>(nv.name), nv.namelen);
                if (name == ":status")
                    m_statuses[f.stream].assign(reinterpret_cast<const char*>(nv.value), nv.valuelen);
            }
            if (flags & NGHTTP2_HD_INFLATE_FINAL) {
                nghttp2_hd_inflate_end_headers(m_inflater);
                break;
            }
            // Neither input used nor a field emitted means no progress, so the loop must stop.
            if (used == 0 && !(flags & NGHTTP2_HD_INFLATE_EMIT))
                break;
        }
        m_block.clear();
    }
}

} // namespace H2Wire
