#pragma once

#include "protocol/MessageObject.h"

namespace Korrin {

// 222: ends a document's content (server) or a client's upload of a document it created.
class MessageDocumentEnd : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;
};

} // namespace Korrin
