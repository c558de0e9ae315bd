#pragma once

#include "core/DocumentPasswordType.h"
#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Korrin {

// 410, client to server: replaces one of the two passwords of a document; answered by 412.
class MessageDocumentChangePassword : public MessageObject
{
public:
    // A password type other than 0 or 1 throws std::invalid_argument "Bad password type".
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    QString currentPassword;
    QString newPassword;
    DocumentPasswordType passwordType = MainPassword; // the password to change
    uint32_t requestId = 0;
};

} // namespace Korrin
