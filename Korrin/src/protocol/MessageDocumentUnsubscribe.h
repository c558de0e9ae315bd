#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 401, client to server: ends the subscription of the document with this wire id.
class MessageDocumentUnsubscribe : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t documentWireId = 0;
};

} // namespace Korrin
