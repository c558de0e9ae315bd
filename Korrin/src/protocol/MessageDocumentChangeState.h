#pragma once

#include "core/DocumentPasswordType.h"
#include "protocol/DocumentStateChangeFlags.h"
#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Korrin {

// 406: changes the state of a document (client request, answered by 412), or tells a client that it changed.
class MessageDocumentChangeState : public MessageObject
{
public:
    static constexpr unsigned int kMaxStateNameLength = 20;

    // A password type other than 0 or 1 throws std::invalid_argument "Bad password type".
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    QByteArray stateName;
    DocumentStateChangeFlags flags = NoStateChangeFlags;
    QString password;
    DocumentPasswordType passwordType = MainPassword;
    uint32_t requestId = 0;
};

} // namespace Korrin
