#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

namespace Korrin {

// 501, client to server: the reconnect token of the connection to resume.
class MessageHandShakeReconnect : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray token;
};

} // namespace Korrin
