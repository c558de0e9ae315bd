#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 25, server to client: the node with this wire id is gone.
class MessageNodeDelete : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
};

} // namespace Korrin
