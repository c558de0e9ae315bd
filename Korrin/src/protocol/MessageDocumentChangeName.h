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
    static constexpr unsigned int kMaxDocumentIdLength = 100;
    static constexpr unsigned int kMaxNameLength = 500; // cut on writing
    static constexpr unsigned int kMaxPasswordLength = 100;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    QString name;
    QString password;
    uint32_t requestId = 0;
};

} // namespace Korrin
