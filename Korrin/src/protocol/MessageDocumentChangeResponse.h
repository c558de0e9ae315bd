#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 412, server to client: the outcome of a document request, matched by the request id.
class MessageDocumentChangeResponse : public MessageObject
{
public:
    enum Result : int32_t {
        Success = 0,
        Failure = 1, // and any other value
        PermissionDenied = 2, // or a wrong password
    };

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    QByteArray errorText;
    int32_t result = 0; // a Result
    uint32_t requestId = 0;
};

} // namespace Korrin
