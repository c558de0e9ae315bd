#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Korrin {

// 409, server to client: the outcome of a subscription, matched by the document id.
class MessageDocumentSubscribeResponse : public MessageObject
{
public:
    static constexpr uint64_t kViewOnly = 1; // connection flag

    enum Result : int32_t {
        Subscribed = 1,
        NoSuchDocument = 2,
        RefusedByOperators = 3,
        DocumentArchived = 4,
        ServerFailure = 5,
        PermissionDenied = 6, // or a wrong password
    };

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    int32_t result = 0; // a Result
    QString message;
    uint64_t connectionFlags = 0;
};

} // namespace Korrin
