#include "video/rtc/H264RtpDepacketizer.h"

namespace Korrin::Rtc {

namespace {
constexpr uint8_t StartCode[4] = {0, 0, 0, 1};
constexpr uint8_t StapA = 24;
constexpr uint8_t FuA = 28;

void appendUnit(std::vector<uint8_t>& frame, const uint8_t* data, size_t size)
{
    frame.insert(frame.end(), StartCode, StartCode + 4);
    frame.insert(frame.end(), data, data + size);
}
} // namespace

std::vector<uint8_t> H264RtpDepacketizer::assemble(const std::vector<std::pair<const uint8_t*, size_t>>& payloads)
{
    std::vector<uint8_t> frame;
    bool inFragment = false;
    for (const auto& [payload, size] : payloads) {
        if (size == 0)
            continue;
        const uint8_t type = payload[0] & 0x1f;
        if (type >= 1 && type <= 23) {
            inFragment = false;
            appendUnit(frame, payload, size);
        } else if (type == StapA) {
            inFragment = false;
            for (size_t offset = 1; offset + 2 <= size;) {
                const size_t length = readUint16(payload + offset);
                offset += 2;
                if (offset + length > size)
                    break;
                if (length > 0)
                    appendUnit(frame, payload + offset, length);
                offset += length;
            }
        } else if (type == FuA && size >= 2) {
            const bool start = payload[1] & 0x80;
            const bool end = payload[1] & 0x40;
            if (start) {
                const uint8_t header = uint8_t((payload[0] & 0xe0) | (payload[1] & 0x1f));
                appendUnit(frame, &header, 1);
                inFragment = true;
            }
            if (inFragment)
                frame.insert(frame.end(), payload + 2, payload + size);
            if (end)
                inFragment = false;
        } else {
            inFragment = false;
        }
    }
    return frame;
}

int64_t H264RtpDepacketizer::extend(uint16_t sequenceNumber)
{
    if (!m_highest) {
        m_highest = sequenceNumber;
        return sequenceNumber;
    }
    const int16_t delta = int16_t(uint16_t(sequenceNumber - uint16_t(*m_highest)));
    const int64_t extended = *m_highest + delta;
    if (extended > *m_highest)
        m_highest = extended;
    return extended;
}

void H264RtpDepacketizer::incoming(MessageVector& messages, const MessageCallback&)
{
    MessageVector result;
    for (MessagePtr& message : messages) {
        if (!message || message->type != Message::Type::Binary)
            continue;
        const auto header = RtpHeader::read(message->data.data(), message->data.size());
        if (!header)
            continue;
        const int64_t extended = extend(header->sequenceNumber);
        if (m_next && extended < *m_next)
            continue; // late or repeated
        m_buffer.emplace(extended, Packet{std::move(message->data), *header});
        emitReady(result);
    }
    messages = std::move(result);
}

void H264RtpDepacketizer::emitReady(MessageVector& frames)
{
    while (!m_buffer.empty()) {
        if (!m_next)
            m_next = m_buffer.begin()->first;
        auto it = m_buffer.find(*m_next);
        if (it == m_buffer.end()) {
            if (m_buffer.size() < MaxBuffered)
                return;
            skipGap();
            continue;
        }
        const uint32_t timestamp = it->second.header.timestamp;
        int64_t last = it->first;
        bool complete = false;
        for (; it != m_buffer.end() && it->first == last; ++it, ++last) {
            if (it->second.header.timestamp != timestamp) {
                // A new timestamp without a marker before it still ends the frame.
                complete = true;
                break;
            }
            if (it->second.header.marker) {
                complete = true;
                ++last;
                break;
            }
        }
        if (!complete) {
            if (m_buffer.size() < MaxBuffered)
                return;
            skipGap();
            continue;
        }
        emitFrame(*m_next, last - 1, frames);
        m_next = last;
    }
}

void H264RtpDepacketizer::skipGap()
{
    // Drops everything up to the first frame that starts after a gap: the packet after a marker.
    auto it = m_buffer.begin();
    int64_t expected = it->first;
    bool gap = it->first != *m_next;
    for (; it != m_buffer.end(); ++it) {
        if (it->first != expected)
            gap = true;
        expected = it->first + 1;
        if (gap && it->second.header.marker) {
            m_next = it->first + 1;
            m_buffer.erase(m_buffer.begin(), std::next(it));
            return;
        }
    }
    m_buffer.clear();
    m_next.reset();
}

void H264RtpDepacketizer::emitFrame(int64_t first, int64_t last, MessageVector& frames)
{
    std::vector<std::pair<const uint8_t*, size_t>> payloads;
    const auto begin = m_buffer.find(first);
    const auto end = m_buffer.upper_bound(last);
    uint32_t timestamp = begin->second.header.timestamp;
    for (auto it = begin; it != end; ++it)
        payloads.emplace_back(it->second.bytes.data() + it->second.header.headerSize, it->second.header.payloadSize);
    std::vector<uint8_t> frame = assemble(payloads);
    m_buffer.erase(begin, end);
    if (!frame.empty())
        frames.push_back(std::make_shared<Message>(std::move(frame), Message::Type::Binary, FrameInfo{timestamp}));
}

} // namespace Korrin::Rtc
