#include "video/rtc/H264RtpDepacketizer.h"

namespace Korrin::Rtc {

namespace {
constexpr uint8_t StartCode[4] = {0, 0, 0, 1};
constexpr uint8_t StapA = 24;
constexpr uint8_t FuA = 28;

// Whether a packet shows by its payload that it begins a frame: an SEI, a parameter set or an access unit
// delimiter, or the slice holding the picture's first macroblock (first_mb_in_slice 0: the leading bit
// of the slice header is set), alone, first in a STAP-A or as the first FU-A fragment.
bool beginsFrame(const uint8_t* payload, size_t size)
{
    if (size < 2)
        return false;
    uint8_t type = payload[0] & 0x1f;
    uint8_t sliceHeader = payload[1];
    if (type == StapA) {
        if (size < 5 || readUint16(payload + 1) < 2 || readUint16(payload + 1) > size - 3)
            return false;
        type = payload[3] & 0x1f;
        sliceHeader = payload[4];
    } else if (type == FuA) {
        if (size < 3 || !(payload[1] & 0x80))
            return false;
        type = payload[1] & 0x1f;
        sliceHeader = payload[2];
    }
    if (type >= 6 && type <= 9)
        return true;
    return (type == 1 || type == 5) && (sliceHeader & 0x80);
}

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

H264RtpDepacketizer::H264RtpDepacketizer(Clock clock)
    : m_clock(std::move(clock))
{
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

void H264RtpDepacketizer::incoming(MessageVector& messages, const MessageCallback& send)
{
    if (m_closed) {
        messages.clear();
        return;
    }
    const auto now = m_clock();
    for (MessagePtr& message : messages) {
        if (!message || message->type != Message::Type::Binary)
            continue;
        const auto header = RtpHeader::read(message->data.data(), message->data.size());
        if (!header)
            continue;
        const int64_t extended = extend(header->sequenceNumber);
        if (m_next && extended < *m_next)
            continue; // late or repeated
        m_buffer.emplace(extended, Packet{std::move(message->data), *header, now});
    }
    // Also without new packets (an RTCP report): a gap may have waited long enough by now.
    MessageVector frames;
    const bool gaveUp = emitReady(frames, now);
    messages = std::move(frames);
    if (gaveUp)
        requestKeyframeChain(send);
}

void H264RtpDepacketizer::close(MessageVector& messages)
{
    if (m_closed)
        return;
    m_closed = true;
    // No key frame is asked for: nothing more arrives on a closed track.
    emitReady(messages, m_clock(), true);
}

bool H264RtpDepacketizer::emitReady(MessageVector& frames, std::chrono::steady_clock::time_point now, bool closing)
{
    bool gaveUp = false;
    while (!m_buffer.empty()) {
        if (!m_next)
            m_next = m_buffer.begin()->first;
        // Every buffered packet lies at or after m_next.
        auto it = m_buffer.begin();
        if (!m_startLost) {
            const uint32_t timestamp = it->second.header.timestamp;
            int64_t last = *m_next;
            bool complete = false;
            while (it != m_buffer.end() && it->first == last) {
                if (it->second.header.timestamp != timestamp) {
                    // A new timestamp without a marker before it still ends the frame.
                    complete = true;
                    break;
                }
                ++last;
                if (it->second.header.marker) {
                    complete = true;
                    break;
                }
                ++it;
            }
            if (complete) {
                emitFrame(*m_next, last - 1, frames);
                m_next = last;
                continue;
            }
        }
        // The frame at m_next is not complete; it points at the first packet after a gap, if any.
        const bool tooFar = *m_highest - *m_next >= int64_t(MaxBuffered);
        const bool overdue = it != m_buffer.end() && now - it->second.arrival >= MaxGapWait;
        if (!m_startLost && !tooFar && !overdue && !closing)
            return gaveUp;
        const bool startLost = m_startLost;
        if (skipGap()) {
            gaveUp = gaveUp || !startLost; // dropping the rest of a frame whose start went asks nothing more
            continue;
        }
        if (!tooFar && !closing)
            return gaveUp; // no frame ends after the gap yet, so none behind it is complete
        // That many packets without a frame end after the gap: all of them go.
        m_buffer.clear();
        m_next = *m_highest + 1;
        m_startLost = true;
        return true;
    }
    return gaveUp;
}

bool H264RtpDepacketizer::skipGap()
{
    // A frame is known to start right after the end of another (a frame ends at a marker or where the
    // next packet carries a new timestamp), or where its first packet says so. The first such start
    // after the gap is where to go on.
    int64_t expected = *m_next;
    bool gap = m_startLost;
    for (auto it = m_buffer.begin(); it != m_buffer.end(); ++it) {
        if (it->first != expected || (m_startLost && it == m_buffer.begin())) {
            // A packet right after the gap that begins a picture of a new timestamp begins a whole frame.
            const Packet& packet = it->second;
            if (beginsFrame(packet.bytes.data() + packet.header.headerSize, packet.header.payloadSize) &&
                (it == m_buffer.begin() || std::prev(it)->second.header.timestamp != packet.header.timestamp)) {
                m_buffer.erase(m_buffer.begin(), it);
                m_next = it->first;
                m_startLost = false;
                return true;
            }
            gap = true;
        }
        expected = it->first + 1;
        const auto following = std::next(it);
        const bool ends = it->second.header.marker ||
                          (following != m_buffer.end() && following->first == expected &&
                           following->second.header.timestamp != it->second.header.timestamp);
        if (gap && ends) {
            m_buffer.erase(m_buffer.begin(), following);
            m_next = expected;
            m_startLost = false;
            return true;
        }
    }
    return false;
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
