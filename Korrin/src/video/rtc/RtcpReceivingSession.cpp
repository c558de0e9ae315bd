#include "video/rtc/RtcpReceivingSession.h"

#include "video/rtc/RtcpReader.h"
#include "video/rtc/RtpHeader.h"

#include <random>

namespace Korrin::Rtc {

RtcpReceivingSession::RtcpReceivingSession()
    : m_ownSsrc(std::random_device()() | 1u)
{
}

void RtcpReceivingSession::incoming(MessageVector& messages, const MessageCallback& send)
{
    for (const MessagePtr& message : messages) {
        if (!message)
            continue;
        if (message->type == Message::Type::Binary) {
            const auto header = RtpHeader::read(message->data.data(), message->data.size());
            if (!header)
                continue;
            ++m_received;
            m_mediaSsrc = header->ssrc;
            if (!m_highest) {
                m_highest = header->sequenceNumber;
            } else {
                const int16_t delta = int16_t(uint16_t(header->sequenceNumber - uint16_t(*m_highest)));
                if (delta > 0)
                    *m_highest += delta;
            }
            continue;
        }
        for (const RtcpReader::Packet& packet : RtcpReader::read(message->data.data(), message->data.size())) {
            if (packet.type != RtcpReader::SenderReport || packet.bodySize < 20)
                continue;
            m_lastSenderReport = (readUint32(packet.body) << 16) | (readUint32(packet.body + 4) >> 16);
            m_lastSenderReportTime = std::chrono::steady_clock::now();
            if (m_mediaSsrc == 0)
                m_mediaSsrc = packet.senderSsrc;
            send(std::make_shared<Message>(receiverReport(m_lastSenderReportTime), Message::Type::Control));
        }
    }
}

bool RtcpReceivingSession::requestKeyframe(const MessageCallback& send)
{
    if (m_mediaSsrc == 0)
        return false;
    std::vector<uint8_t> bytes(12, 0);
    bytes[0] = 0x81; // format 1: PLI
    bytes[1] = RtcpReader::PayloadFeedback;
    writeUint16(&bytes[2], 2);
    writeUint32(&bytes[4], m_ownSsrc);
    writeUint32(&bytes[8], m_mediaSsrc);
    send(std::make_shared<Message>(std::move(bytes), Message::Type::Control));
    return true;
}

std::vector<uint8_t> RtcpReceivingSession::receiverReport(std::chrono::steady_clock::time_point now) const
{
    std::vector<uint8_t> bytes(32, 0);
    bytes[0] = 0x81;
    bytes[1] = RtcpReader::ReceiverReport;
    writeUint16(&bytes[2], 7);
    writeUint32(&bytes[4], m_ownSsrc);
    writeUint32(&bytes[8], m_mediaSsrc);
    writeUint32(&bytes[16], uint32_t(m_highest.value_or(0)));
    writeUint32(&bytes[24], m_lastSenderReport);
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(now - m_lastSenderReportTime).count();
    writeUint32(&bytes[28], uint32_t((uint64_t(delay) << 16) / 1000000));
    return bytes;
}

} // namespace Korrin::Rtc
