#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 105: the attribute is free again.
class MessageAttributeUnlock : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
};

} // namespace Korrin
