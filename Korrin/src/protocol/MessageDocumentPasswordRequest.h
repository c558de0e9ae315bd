#pragma once

#include "core/DocumentPasswordType.h"
#include "protocol/MessageObject.h"
#include "protocol/MessageType.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Korrin {

// The common layout of the client requests that name a document, give its password and wait for a
// 412 (or 414) answer by request id: 407, 408, 411, 413 and 421 differ only in their type.
class MessageDocumentPasswordRequest : public MessageObject
{
public:
    // A password type other than 0 or 1 throws std::invalid_argument "Bad password type".
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    QString password;
    DocumentPasswordType passwordType = MainPassword;
    uint32_t requestId = 0;

protected:
    explicit MessageDocumentPasswordRequest(MessageType type) : m_type(type) {}

private:
    MessageType m_type;
};

} // namespace Korrin
