#include "video/rtc/RtpHeader.h"

namespace Korrin::Rtc {

uint16_t readUint16(const uint8_t* data)
{
    return uint16_t((data[0] << 8) | data[1]);
}

uint32_t readUint32(const uint8_t* data)
{
    return (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | uint32_t(data[3]);
}

void writeUint16(uint8_t* data, uint16_t value)
{
    data[0] = uint8_t(value >> 8);
    data[1] = uint8_t(value);
}

void writeUint32(uint8_t* data, uint32_t value)
{
    data[0] = uint8_t(value >> 24);
    data[1] = uint8_t(value >> 16);
    data[2] = uint8_t(value >> 8);
    data[3] = uint8_t(value);
}

std::optional<RtpHeader> RtpHeader::read(const uint8_t* data, size_t size)
{
    if (size < FixedSize || (data[0] >> 6) != 2)
        return std::nullopt;
    RtpHeader header;
    header.marker = (data[1] & 0x80) != 0;
    header.payloadType = data[1] & 0x7f;
    header.sequenceNumber = readUint16(data + 2);
    header.timestamp = readUint32(data + 4);
    header.ssrc = readUint32(data + 8);
    size_t offset = FixedSize + 4 * size_t(data[0] & 0x0f);
    if (offset > size)
        return std::nullopt;
    if (data[0] & 0x10) {
        if (offset + 4 > size)
            return std::nullopt;
        offset += 4 + 4 * size_t(readUint16(data + offset + 2));
        if (offset > size)
            return std::nullopt;
    }
    size_t padding = 0;
    if (data[0] & 0x20) {
        padding = data[size - 1];
        if (padding == 0 || offset + padding > size)
            return std::nullopt;
    }
    header.headerSize = offset;
    header.payloadSize = size - offset - padding;
    return header;
}

bool RtpHeader::isRtcp(const uint8_t* data, size_t size)
{
    return size >= 2 && data[1] >= 200 && data[1] <= 206;
}

std::vector<uint8_t> RtpHeader::write(const uint8_t* payload, size_t payloadLength) const
{
    std::vector<uint8_t> packet(FixedSize + payloadLength);
    packet[0] = 0x80;
    packet[1] = uint8_t((marker ? 0x80 : 0) | (payloadType & 0x7f));
    writeUint16(packet.data() + 2, sequenceNumber);
    writeUint32(packet.data() + 4, timestamp);
    writeUint32(packet.data() + 8, ssrc);
    if (payloadLength)
        std::copy(payload, payload + payloadLength, packet.begin() + FixedSize);
    return packet;
}

} // namespace Korrin::Rtc
