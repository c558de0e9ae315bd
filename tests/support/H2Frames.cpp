#include "support/H2Frames.h"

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

} // namespace H2Frames
