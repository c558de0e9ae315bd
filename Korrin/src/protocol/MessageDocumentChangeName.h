#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Korrin {

// 417, client to server: renames a document; answered by 412.
class MessageDocumentChangeName : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    QString name;
    QString password;
    uint32_t requestId = 0;
};

} // namespace Korrin
