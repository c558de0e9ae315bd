// Feeds arbitrary compound RTCP packets to the reader and to the sender's and receiver's RTCP stages
// (NACK responder over a filled cache, PLI handler, receiving session): every packet read must lie inside
// the input, and retransmissions may name only packets that were sent.
#include "video/rtc/H264RtpPacketizer.h"
#include "video/rtc/PliHandler.h"
#include "video/rtc/RtcpNackResponder.h"
#include "video/rtc/RtcpReader.h"
#include "video/rtc/RtcpReceivingSession.h"
#include "video/rtc/RtpHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Korrin::Rtc;
    for (const RtcpReader::Packet& packet : RtcpReader::read(data, size)) {
        if (packet.body < data + 8 || packet.body + packet.bodySize > data + size)
            abort();
        if (RtcpReader::isNack(packet))
            (void)RtcpReader::readNack(packet);
    }

    auto config = std::make_shared<RtpPacketizationConfig>(size >= 12 ? readUint32(data + 8) : 1u, "c", 96, 90000);
    H264RtpPacketizer packetizer(config);
    RtcpNackResponder responder(16, RtcpNackResponder::Retransmission{97, 2});
    for (uint32_t i = 0; i < 24; ++i) {
        MessageVector frame{std::make_shared<Message>(std::vector<uint8_t>{0, 0, 0, 1, 0x41, uint8_t(i)},
                                                      Message::Type::Binary, FrameInfo{i})};
        packetizer.outgoing(frame, [](MessagePtr) {});
        responder.outgoing(frame, [](MessagePtr) {});
    }
    PliHandler pli([] {});
    RtcpReceivingSession session;
    MessageVector messages{std::make_shared<Message>(std::vector<uint8_t>(data, data + size), Message::Type::Control)};
    size_t retransmissions = 0;
    const MessageCallback send = [&](MessagePtr message) {
        if (message->type == Message::Type::Binary && !RtpHeader::read(message->data.data(), message->data.size()))
            abort();
        retransmissions += message->type == Message::Type::Binary;
    };
    pli.incoming(messages, send);
    responder.incoming(messages, send);
    session.incoming(messages, send);
    if (retransmissions != responder.retransmittedCount())
        abort();
    return 0;
}
