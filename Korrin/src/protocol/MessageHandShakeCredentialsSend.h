#pragma once

#include "protocol/MessageObject.h"

#include <QString>

namespace Korrin {

// 506, client to server: the connection password and a login or API token.
class MessageHandShakeCredentialsSend : public MessageObject
{
public:
    static constexpr unsigned int kMaxTokenLength = 1024;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QString password;
    QString token;
};

} // namespace Korrin
