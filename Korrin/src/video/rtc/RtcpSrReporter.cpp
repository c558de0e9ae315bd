#include "video/rtc/RtcpSrReporter.h"

#include "video/rtc/RtcpReader.h"
#include "video/rtc/RtpHeader.h"

namespace Korrin::Rtc {

namespace {
constexpr auto ReportInterval = std::chrono::seconds(1);
constexpr uint64_t NtpUnixOffset = 2208988800ull; // seconds from 1900 to 1970
} // namespace

RtcpSrReporter::RtcpSrReporter(std::shared_ptr<RtpPacketizationConfig> config)
    : m_config(std::move(config))
{
}

void RtcpSrReporter::outgoing(MessageVector& messages, const MessageCallback&)
{
    bool sent = false;
    for (const MessagePtr& message : messages) {
        if (message->type != Message::Type::Binary)
            continue;
        const auto header = RtpHeader::read(message->data.data(), message->data.size());
        if (!header || header->ssrc != m_config->ssrc)
            continue;
        ++m_packets;
        m_octets += uint32_t(header->payloadSize);
        m_lastTimestamp = header->timestamp;
        sent = true;
    }
    if (!sent)
        return;
    const auto now = std::chrono::steady_clock::now();
    m_lastPacketTime = now;
    if (now - m_lastReport < ReportInterval)
        return;
    m_lastReport = now;
    messages.push_back(std::make_shared<Message>(report(std::chrono::system_clock::now()), Message::Type::Control));
}

std::vector<uint8_t> RtcpSrReporter::report(std::chrono::system_clock::time_point now) const
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const uint64_t seconds = uint64_t(sinceEpoch / 1000000) + NtpUnixOffset;
    const uint64_t fraction = (uint64_t(sinceEpoch % 1000000) << 32) / 1000000;

    const size_t cnameLength = std::min<size_t>(m_config->cname.size(), 255);
    const size_t sdesBody = 4 + 2 + cnameLength + 1; // SSRC, item header, text, end of list
    const size_t sdesLength = 4 + (sdesBody + 3) / 4 * 4;
    std::vector<uint8_t> bytes(28 + sdesLength, 0);

    bytes[0] = 0x80;
    bytes[1] = RtcpReader::SenderReport;
    writeUint16(&bytes[2], 6);
    writeUint32(&bytes[4], m_config->ssrc);
    writeUint32(&bytes[8], uint32_t(seconds));
    writeUint32(&bytes[12], uint32_t(fraction));
    writeUint32(&bytes[16], m_lastTimestamp);
    writeUint32(&bytes[20], m_packets);
    writeUint32(&bytes[24], m_octets);

    uint8_t* sdes = &bytes[28];
    sdes[0] = 0x81;
    sdes[1] = RtcpReader::SourceDescription;
    writeUint16(sdes + 2, uint16_t(sdesLength / 4 - 1));
    writeUint32(sdes + 4, m_config->ssrc);
    sdes[8] = 1; // CNAME
    sdes[9] = uint8_t(cnameLength);
    std::copy(m_config->cname.begin(), m_config->cname.begin() + long(cnameLength), sdes + 10);
    return bytes;
}

} // namespace Korrin::Rtc
