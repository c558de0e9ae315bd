#pragma once

#include "video/rtc/MediaHandler.h"

#include <deque>
#include <map>
#include <optional>

namespace Korrin::Rtc {

// Keeps the last packets sent and answers the receiver's generic NACKs (RFC 4585, 6.2.1) by sending them
// again, as retransmission packets on their own stream when one is set (RFC 4588). Sequence numbers that
// are no longer kept are ignored.
class RtcpNackResponder : public MediaHandler
{
public:
    static constexpr size_t DefaultMaxSize = 512;

    struct Retransmission {
        uint8_t payloadType = 0;
        uint32_t ssrc = 0;
    };

    explicit RtcpNackResponder(size_t maxSize = DefaultMaxSize, std::optional<Retransmission> rtx = std::nullopt);

    void outgoing(MessageVector& messages, const MessageCallback& send) override;
    void incoming(MessageVector& messages, const MessageCallback& send) override;

    size_t storedCount() const { return m_order.size(); }
    uint64_t retransmittedCount() const { return m_retransmitted; }

private:
    void resend(uint16_t sequenceNumber, const MessageCallback& send);

    size_t m_maxSize;
    std::optional<Retransmission> m_rtx;
    uint32_t m_ssrc = 0;
    uint16_t m_rtxSequenceNumber;
    std::map<uint16_t, MessagePtr> m_stored;
    std::deque<uint16_t> m_order;
    uint64_t m_retransmitted = 0;
};

} // namespace Korrin::Rtc
