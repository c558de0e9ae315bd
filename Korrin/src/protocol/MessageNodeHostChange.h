#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 24: a node moves to another host node (0: no host).
class MessageNodeHostChange : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t hostWireId = 0;
    uint32_t wireId = 0;
};

} // namespace Korrin
