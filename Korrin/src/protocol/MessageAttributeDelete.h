#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 102: an attribute is gone. No channel accepts it; it only round-trips.
class MessageAttributeDelete : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
};

} // namespace Korrin
