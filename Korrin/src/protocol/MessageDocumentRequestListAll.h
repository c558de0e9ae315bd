#pragma once

#include "protocol/MessageObject.h"

namespace Korrin {

// 402, client to server: asks for the complete list of documents the client may see.
class MessageDocumentRequestListAll : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;
};

} // namespace Korrin
