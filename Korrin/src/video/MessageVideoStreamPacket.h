#pragma once

#include "video/MessageVideoBasic.h"

namespace Korrin {

// 602: one encoded video frame, answering the frame request numbered requestNumber.
class MessageVideoStreamPacket : public MessageVideoBasic
{
public:
    static constexpr unsigned int kMaxPacketLength = 50000000;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;
    MessageType type() const override { return MESSAGE_VIDEO_STREAM_PACKET; }

    QByteArray packet;
};

} // namespace Korrin
