#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 504, server to client: the id the server gave this connection.
class MessageHandShakeSetConnectionId : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    int32_t connectionId = 0;
};

} // namespace Korrin
