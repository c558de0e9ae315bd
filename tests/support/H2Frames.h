#pragma once

#include <cstdint>
#include <string>

// HTTP/2 frames built by hand, for what a client library will not send: hostile streams of frames
// against the proxy and the program's public port, and the frames it sends back read one by one.
namespace H2Frames {

inline const std::string kPreface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");

// One frame: its 9-byte head and payload.
std::string frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload);
// A literal field with a name of its own, added to the decoder's table when indexed is set.
std::string literal(const std::string& name, const std::string& value, bool indexed = false);
// A header block of only static-table and literal, never indexed, fields: a GET of the path.
std::string getBlock(const std::string& path);

// One frame read from a blocking socket; type -1 once the connection ended, failed or its read
// time-out passed.
struct Frame
{
    int type = -1;
    uint8_t flags = 0;
    uint32_t stream = 0;
    std::string payload;
    // Of a GOAWAY or RST_STREAM: its error code.
    uint32_t errorCode() const;
};
Frame readFrame(int fd);

// Upgrades the connected socket to HTTP/2 with a GET of the target and the settings (base64url of
// their payload, as "HTTP2-Settings" carries them), then sends the preface and the same settings;
// false when the server did not switch within 5 s.
bool upgrade(int fd, const std::string& target, const std::string& settingsText, const std::string& settingsPayload);

} // namespace H2Frames
