#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

namespace Korrin {

// 505, client to server: the init key proving that the peer speaks this protocol.
class MessageHandShakeInitKey : public MessageObject
{
public:
    static constexpr unsigned int kMaxLength = 100;

    // The built-in key: 21 printable ASCII characters, made once per process, shared by copies.
    static QByteArray defaultKey();

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray key;
};

} // namespace Korrin
