#pragma once

namespace Korrin {

class MessageReader;
class MessageWriter;

// Base of every message handler. Each stream's channel derives its own action base from it, adding the
// hooks that the channel runs once the whole bundle has been decoded.
class Action
{
public:
    virtual ~Action();

    virtual void readFrom(MessageReader& reader) = 0;
    virtual void writeTo(MessageWriter& writer) = 0;
};

} // namespace Korrin
