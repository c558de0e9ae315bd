#pragma once

#include "DocumentPasswordType.h"
#include "MessageObject.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Korrin {

// 407, client to server: reloads a document from storage; answered by 412.
class MessageDocumentLoadFromStorage : public MessageObject
{
public:
    static constexpr unsigned int kMaxDocumentIdLength = 100;
    static constexpr unsigned int kMaxPasswordLength = 100;

    // A password type other than 0 or 1 throws std::invalid_argument "Bad password type".
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    QString password;
    DocumentPasswordType passwordType = MainPassword;
    uint32_t requestId = 0;
};

} // namespace Korrin
