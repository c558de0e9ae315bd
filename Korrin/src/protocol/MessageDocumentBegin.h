#pragma once

#include "protocol/MessageObject.h"

namespace Korrin {

// 221, server to client: the content of a newly subscribed document follows.
class MessageDocumentBegin : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;
};

} // namespace Korrin
