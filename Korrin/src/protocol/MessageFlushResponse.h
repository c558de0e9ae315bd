#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 701, server to client on the flush stream: the answer to the flush request with the same id.
class MessageFlushResponse : public MessageObject
{
public:
    MessageFlushResponse() = default;
    explicit MessageFlushResponse(int32_t id)
        : flushId(id)
    {
    }

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    int32_t flushId = 0;
};

} // namespace Korrin
