#pragma once

#include <cstdint>
#include <string>

// HTTP/2 frames built by hand, for what a client library will not send: hostile streams of frames
// against the proxy and the program's public port.
namespace H2Frames {

inline const std::string kPreface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");

// One frame: its 9-byte head and payload.
std::string frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload);
// A literal field with a name of its own, added to the decoder's table when indexed is set.
std::string literal(const std::string& name, const std::string& value, bool indexed = false);
// A header block of only static-table and literal, never indexed, fields: a GET of the path.
std::string getBlock(const std::string& path);

} // namespace H2Frames
