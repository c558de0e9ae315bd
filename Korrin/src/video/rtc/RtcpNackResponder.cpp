#include "video/rtc/RtcpNackResponder.h"

#include "video/rtc/RtcpReader.h"
#include "video/rtc/RtpHeader.h"

#include <random>

namespace Korrin::Rtc {

RtcpNackResponder::RtcpNackResponder(size_t maxSize, std::optional<Retransmission> rtx)
    : m_maxSize(std::max<size_t>(maxSize, 1))
    , m_rtx(rtx)
    , m_rtxSequenceNumber(uint16_t(std::random_device()()))
{
}

void RtcpNackResponder::outgoing(MessageVector& messages, const MessageCallback&)
{
    for (const MessagePtr& message : messages) {
        if (message->type != Message::Type::Binary)
            continue;
        const auto header = RtpHeader::read(message->data.data(), message->data.size());
        if (!header)
            continue;
        m_ssrc = header->ssrc;
        if (m_stored.insert_or_assign(header->sequenceNumber, message).second)
            m_order.push_back(header->sequenceNumber);
        while (m_order.size() > m_maxSize) {
            m_stored.erase(m_order.front());
            m_order.pop_front();
        }
    }
}

void RtcpNackResponder::incoming(MessageVector& messages, const MessageCallback& send)
{
    for (const MessagePtr& message : messages) {
        if (message->type != Message::Type::Control)
            continue;
        for (const RtcpReader::Packet& packet : RtcpReader::read(message->data.data(), message->data.size())) {
            if (!RtcpReader::isNack(packet))
                continue;
            const RtcpReader::Nack nack = RtcpReader::readNack(packet);
            if (nack.mediaSsrc != m_ssrc)
                continue;
            for (uint16_t sequenceNumber : nack.sequenceNumbers)
                resend(sequenceNumber, send);
        }
    }
}

void RtcpNackResponder::resend(uint16_t sequenceNumber, const MessageCallback& send)
{
    const auto found = m_stored.find(sequenceNumber);
    if (found == m_stored.end())
        return;
    ++m_retransmitted;
    const std::vector<uint8_t>& original = found->second->data;
    if (!m_rtx) {
        send(std::make_shared<Message>(original));
        return;
    }
    const auto header = RtpHeader::read(original.data(), original.size());
    RtpHeader rtx = *header;
    rtx.payloadType = m_rtx->payloadType;
    rtx.ssrc = m_rtx->ssrc;
    rtx.sequenceNumber = m_rtxSequenceNumber++;
    // The payload starts with the original sequence number.
    std::vector<uint8_t> payload(2 + header->payloadSize);
    writeUint16(payload.data(), sequenceNumber);
    std::copy(original.begin() + long(header->headerSize),
              original.begin() + long(header->headerSize + header->payloadSize), payload.begin() + 2);
    send(std::make_shared<Message>(rtx.write(payload.data(), payload.size())));
}

} // namespace Korrin::Rtc
