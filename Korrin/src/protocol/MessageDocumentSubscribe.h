#pragma once

#include "core/DocumentPasswordType.h"
#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Korrin {

// 400, client to server: subscribes to a document under the wire id the client chose for it.
class MessageDocumentSubscribe : public MessageObject
{
public:
    // A password type other than 0 or 1 throws std::invalid_argument "Bad password type".
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    uint32_t documentWireId = 0;
    QString password;
    DocumentPasswordType passwordType = MainPassword;
};

} // namespace Korrin
