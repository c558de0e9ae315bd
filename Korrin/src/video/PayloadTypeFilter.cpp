/*
 * Filters a batch of incoming messages in place: those to keep move, in their order, to a new
 * vector that replaces the batch.
 */
#include "video/PayloadTypeFilter_p.h"

namespace Korrin {

PayloadTypeFilter::PayloadTypeFilter(uint32_t payloadType)
    : m_payloadType(payloadType)
{
}

PayloadTypeFilter::~PayloadTypeFilter() = default;

void PayloadTypeFilter::incoming(Rtc::MessageVector& messages, const Rtc::MessageCallback&)
{
    if (m_payloadType == 0)
        return;
    Rtc::MessageVector kept;
    kept.reserve(messages.size());
    for (Rtc::MessagePtr& message : messages) {
        if (!message)
            continue;
        // The size test must precede the access to data[1]. An RTP header has at least 12 bytes,
        // and the mask removes the marker bit: 0xE0 and 0x60 both give 96.
        if (message->type == Rtc::Message::Type::Control || message->data.size() < 12 ||
            uint32_t(message->data[1] & 0x7f) == m_payloadType)
            kept.push_back(std::move(message));
    }
    messages = std::move(kept);
}

} // namespace Korrin
