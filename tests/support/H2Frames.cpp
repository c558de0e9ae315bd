#include "support/H2Frames.h"

#include "support/LoopbackSocket.h"

#include <cerrno>
#include <chrono>

namespace H2Frames {

namespace {

// An HPACK integer in a prefix of the bits, after the flags of the first byte.
std::string integer(uint8_t flags, int prefixBits, size_t value)
{
    const size_t max = (size_t(1) << prefixBits) - 1;
    if (value < max)
        return std::string(1, char(flags | value));
    std::string out(1, char(flags | max));
    for (value -= max; value >= 128; value >>= 7)
        out += char(0x80 | (value & 0x7f));
    return out + char(value);
}

// A string without Huffman coding.
std::string text(const std::string& s)
{
    return integer(0, 7, s.size()) + s;
}

// A literal field without indexing whose name is the static table's entry.
std::string literal(uint8_t nameIndex, const std::string& value)
{
    return integer(0, 4, nameIndex) + text(value);
}

} // namespace

std::string literal(const std::string& name, const std::string& value, bool indexed)
{
    return std::string(1, indexed ? '\x40' : '\0') + text(name) + text(value);
}

std::string frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload)
{
    const size_t n = payload.size();
    const char head[9] = {char(n >> 16), char(n >> 8), char(n), char(type), char(flags),
                          char(stream >> 24), char(stream >> 16), char(stream >> 8), char(stream)};
    return std::string(head, 9) + payload;
}

std::string getBlock(const std::string& path)
{
    // :method GET and :scheme http are static entries 2 and 6; :path and :authority name 4 and 1.
    return "\x82\x86" + literal(4, path) + literal(1, "proxy.test");
}

uint32_t Frame::errorCode() const
{
    const size_t at = type == 7 ? 4 : 0; // a GOAWAY's code follows its last stream id
    if (payload.size() < at + 4)
        return 0;
    const auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(payload[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

Frame readFrame(int fd)
{
    char head[9];
    Frame f;
    if (!TestSupport::readExactly(fd, head, sizeof head))
        return f;
    const auto byte = [&](int i) { return uint32_t(static_cast<unsigned char>(head[i])); };
    std::string payload(byte(0) << 16 | byte(1) << 8 | byte(2), '\0');
    if (!payload.empty() && !TestSupport::readExactly(fd, payload.data(), payload.size()))
        return f;
    f.type = int(byte(3));
    f.flags = uint8_t(byte(4));
    f.stream = (byte(5) & 0x7f) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8);
    f.payload = std::move(payload);
    return f;
}

bool upgrade(int fd, const std::string& target, const std::string& settingsText, const std::string& settingsPayload)
{
    if (!TestSupport::sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: " +
                                      settingsText + "\r\n\r\n"))
        return false;
    // Byte by byte, so that nothing of the HTTP/2 frames after the head is taken.
    std::string head;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        if (n > 0)
            head += c;
    }
    return head.rfind("HTTP/1.1 101", 0) == 0 && TestSupport::sendAll(fd, kPreface + frame(4, 0, 0, settingsPayload));
}

} // namespace H2Frames
