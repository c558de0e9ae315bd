#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 700, client to server on the flush stream: asks for an answer once the server has handled everything sent before it.
class MessageFlush : public MessageObject
{
public:
    MessageFlush() = default;
    explicit MessageFlush(int32_t id)
        : flushId(id)
    {
    }

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    int32_t flushId = 0;
};

} // namespace Korrin
