#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QMap>

namespace Korrin {

// 509, server to client: the client-visible settings, key to value.
class MessageHandShakeConfig : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QMap<QByteArray, QByteArray> config;
};

} // namespace Korrin
