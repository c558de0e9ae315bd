#pragma once

#include "protocol/MessageObject.h"

#include <QString>

#include <cstdint>

namespace Korrin {

// 507, server to client: the login result. Peers at 3.0.0 or older know no "user blocked" code: it travels
// as "permission denied" to them, and their "User has been blocked" refusal is read back as blocked.
class MessageHandShakeCredentialsResponse : public MessageObject
{
public:
    enum ErrorCode : int32_t {
        Success = 0,
        LogicError = 1,
        InvalidArgument = 2,
        PermissionDenied = 3,
        UserBlocked = 4,
    };


    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QString message;
    int32_t userId = 0;
    QString username;
    QString tokenHash;
    int32_t errorCode = Success;
};

} // namespace Korrin
