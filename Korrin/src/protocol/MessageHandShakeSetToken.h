#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

namespace Korrin {

// 503, server to client: the reconnect token issued to the client.
class MessageHandShakeSetToken : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray token;
};

} // namespace Korrin
