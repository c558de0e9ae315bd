#pragma once

#include "video/MessageVideoBasic.h"

namespace Korrin {

// 603: a receiver asks for the next frame of a node, or the server asks the streamer for one.
class MessageVideoStreamRequestFrame : public MessageVideoBasic
{
public:
    MessageType type() const override { return MESSAGE_VIDEO_STREAM_REQUEST_FRAME; }
};

} // namespace Korrin
