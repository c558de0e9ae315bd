#include "video/rtc/RtcpReader.h"

#include "video/rtc/RtpHeader.h"

namespace Korrin::Rtc {

std::vector<RtcpReader::Packet> RtcpReader::read(const uint8_t* data, size_t size)
{
    std::vector<Packet> packets;
    size_t offset = 0;
    while (offset + 8 <= size) {
        const uint8_t* header = data + offset;
        if ((header[0] >> 6) != 2)
            break;
        const size_t length = 4 * (size_t(readUint16(header + 2)) + 1);
        if (length < 8 || offset + length > size)
            break;
        Packet packet;
        packet.type = header[1];
        packet.count = header[0] & 0x1f;
        packet.senderSsrc = readUint32(header + 4);
        packet.body = header + 8;
        packet.bodySize = length - 8;
        packets.push_back(packet);
        offset += length;
    }
    return packets;
}

uint32_t RtcpReader::mediaSsrc(const Packet& packet)
{
    return packet.bodySize >= 4 ? readUint32(packet.body) : 0;
}

bool RtcpReader::isNack(const Packet& packet)
{
    return packet.type == TransportFeedback && packet.count == 1 && packet.bodySize >= 4;
}

bool RtcpReader::isKeyframeRequest(const Packet& packet)
{
    return packet.type == PayloadFeedback && (packet.count == 1 || packet.count == 4);
}

RtcpReader::Nack RtcpReader::readNack(const Packet& packet)
{
    Nack nack;
    nack.mediaSsrc = mediaSsrc(packet);
    for (size_t offset = 4; offset + 4 <= packet.bodySize; offset += 4) {
        const uint16_t first = readUint16(packet.body + offset);
        const uint16_t mask = readUint16(packet.body + offset + 2);
        nack.sequenceNumbers.push_back(first);
        for (int bit = 0; bit < 16; ++bit) {
            if (mask & (1u << bit))
                nack.sequenceNumbers.push_back(uint16_t(first + bit + 1));
        }
    }
    return nack;
}

} // namespace Korrin::Rtc
