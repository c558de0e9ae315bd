#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 220: the following node and attribute messages of the stream apply to the document with this wire id.
class MessageDocumentConnectionActive : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t documentWireId = 0;
};

} // namespace Korrin
