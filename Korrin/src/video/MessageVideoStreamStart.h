#pragma once

#include "video/MessageVideoBasic.h"

namespace Korrin {

// 600: a client starts streaming a node, or the server tells that a stream of the document started.
class MessageVideoStreamStart : public MessageVideoBasic
{
public:
    static constexpr unsigned int kMaxDisplayNameLength = 100000000;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;
    MessageType type() const override { return MESSAGE_VIDEO_STREAM_START; }

    QByteArray displayName; // of the stream's creator
};

} // namespace Korrin
