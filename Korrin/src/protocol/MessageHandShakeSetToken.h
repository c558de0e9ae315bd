#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

namespace Korrin {

// 503, server to client: the reconnect token issued to the client.
class MessageHandShakeSetToken : public MessageObject
{
public:
    static constexpr unsigned int kMaxLength = 100;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray token;
};

} // namespace Korrin
