#include "video/rtc/PliHandler.h"

#include "video/rtc/RtcpReader.h"

namespace Korrin::Rtc {

PliHandler::PliHandler(std::function<void()> onPli)
    : m_onPli(std::move(onPli))
{
}

void PliHandler::incoming(MessageVector& messages, const MessageCallback&)
{
    for (const MessagePtr& message : messages) {
        if (message->type != Message::Type::Control)
            continue;
        for (const RtcpReader::Packet& packet : RtcpReader::read(message->data.data(), message->data.size())) {
            if (RtcpReader::isKeyframeRequest(packet) && m_onPli)
                m_onPli();
        }
    }
}

} // namespace Korrin::Rtc
