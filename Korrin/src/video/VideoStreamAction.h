#pragma once

#include "protocol/Action.h"

namespace Korrin {

class VideoStreamHandler;

// A received stream-6 message: performing it calls the matching hook of the channel.
class VideoStreamAction : public Action
{
public:
    virtual void perform(VideoStreamHandler& handler) = 0;
};

} // namespace Korrin
