#pragma once

#include "video/MessageVideoBasic.h"

namespace Korrin {

// 601: a client stops streaming a node, or the server tells that a stream of the document stopped.
class MessageVideoStreamStop : public MessageVideoBasic
{
public:
    MessageType type() const override { return MESSAGE_VIDEO_STREAM_STOP; }
};

} // namespace Korrin
