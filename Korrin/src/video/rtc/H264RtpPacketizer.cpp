/*
 * Cuts the frames in an outgoing batch into RTP packets and passes other messages on untouched, in
 * their order. A frame is split at its start codes into NAL units that point into the frame's own
 * bytes, and each unit becomes one packet or a run of FU-A fragments. Sequence number, payload
 * type and SSRC come from the shared configuration, whose sequence number moves on by one with
 * each packet built.
 */
#include "video/rtc/H264RtpPacketizer.h"

#include "video/rtc/RtpHeader.h"

#include <algorithm>
#include <string>

namespace Korrin::Rtc {

namespace {
constexpr uint8_t FuA = 28;
}

// At least 3 bytes, so that a fragment holds one byte of payload after its two FU-A bytes and the
// loop in packetize moves on.
H264RtpPacketizer::H264RtpPacketizer(std::shared_ptr<RtpPacketizationConfig> config, size_t maxFragmentSize)
    : m_config(std::move(config))
    , m_maxFragmentSize(std::max<size_t>(maxFragmentSize, 3))
{
}

std::vector<std::pair<const uint8_t*, size_t>> H264RtpPacketizer::splitNalUnits(const uint8_t* data, size_t size)
{
    std::vector<std::pair<const uint8_t*, size_t>> units;
    const auto isStart = [&](size_t i) {
        return i + 4 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1;
    };
    size_t begin = std::string::npos;
    for (size_t i = 0; i + 4 <= size;) {
        if (!isStart(i)) {
            ++i;
            continue;
        }
        // Start codes directly behind one another give no empty unit.
        if (begin != std::string::npos && i > begin)
            units.emplace_back(data + begin, i - begin);
        i += 4;
        begin = i;
    }
    if (begin != std::string::npos && size > begin)
        units.emplace_back(data + begin, size - begin);
    return units;
}

void H264RtpPacketizer::outgoing(MessageVector& messages, const MessageCallback&)
{
    MessageVector result;
    result.reserve(messages.size());
    for (MessagePtr& message : messages) {
        if (message->type == Message::Type::Binary && message->frameInfo)
            packetize(*message, result);
        else
            result.push_back(std::move(message));
    }
    messages = std::move(result);
}

void H264RtpPacketizer::packetize(const Message& frame, MessageVector& packets)
{
    const uint32_t timestamp = frame.frameInfo->timestamp;
    const auto units = splitNalUnits(frame.data.data(), frame.data.size());
    for (size_t u = 0; u < units.size(); ++u) {
        const auto [nal, size] = units[u];
        const bool lastUnit = u + 1 == units.size();
        if (size <= m_maxFragmentSize) {
            packets.push_back(packet(nullptr, 0, nal, size, timestamp, lastUnit));
            continue;
        }
        // The indicator keeps the top three bits of the NAL header and the FU header its type:
        // 0x65 gives 0x7c, then 0x85 in the first fragment, 0x05 in the middle and 0x45 in the
        // last.
        const uint8_t indicator = uint8_t((nal[0] & 0xe0) | FuA);
        const size_t chunk = m_maxFragmentSize - 2;
        // The NAL header byte is skipped, as the prefix carries its bits. With 3000 bytes and a
        // limit of 1220, fragments of 1218, 1218 and 563 bytes start at 1, 1219 and 2437.
        for (size_t offset = 1; offset < size; offset += chunk) {
            const size_t length = std::min(chunk, size - offset);
            const bool first = offset == 1;
            const bool end = offset + length == size;
            const uint8_t prefix[2] = {indicator,
                                       uint8_t((first ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1f))};
            packets.push_back(packet(prefix, 2, nal + offset, length, timestamp, end && lastUnit));
        }
    }
}

MessagePtr H264RtpPacketizer::packet(const uint8_t* prefix, size_t prefixSize, const uint8_t* payload,
                                     size_t payloadSize, uint32_t timestamp, bool marker)
{
    RtpHeader header;
    header.marker = marker;
    header.payloadType = m_config->payloadType;
    header.sequenceNumber = m_config->sequenceNumber++;
    header.timestamp = timestamp;
    header.ssrc = m_config->ssrc;
    std::vector<uint8_t> bytes(RtpHeader::FixedSize + prefixSize + payloadSize);
    const std::vector<uint8_t> head = header.write(nullptr, 0);
    std::copy(head.begin(), head.end(), bytes.begin());
    std::copy(prefix, prefix + prefixSize, bytes.begin() + RtpHeader::FixedSize);
    std::copy(payload, payload + payloadSize, bytes.begin() + RtpHeader::FixedSize + prefixSize);
    return std::make_shared<Message>(std::move(bytes));
}

} // namespace Korrin::Rtc
