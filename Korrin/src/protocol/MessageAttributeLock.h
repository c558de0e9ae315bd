#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 104: the attribute is locked by the connection with this id.
class MessageAttributeLock : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
    uint32_t connectionId = 0;
};

} // namespace Korrin
