#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 111: removes the element of a vector attribute at an index.
class MessageAttributeVectorElementErased : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
    uint32_t index = 0;
};

} // namespace Korrin
