#pragma once

#include "protocol/MessageObject.h"

#include <QString>

namespace Korrin {

// 508, server to client: why the server stops the connection. The second text is carried but unused.
class MessageConnectionShutdown : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QString reason;
    QString secondText;
};

} // namespace Korrin
