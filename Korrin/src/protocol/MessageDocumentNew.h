#pragma once

#include "protocol/MessageDocumentInfoList.h"
#include "protocol/MessageObject.h"

#include <QString>

#include <cstdint>

namespace Korrin {

// 404, client to server: creates a document under the wire id the client chose for it; answered by 405.
class MessageDocumentNew : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QString password; // the main password of the new document
    uint32_t documentWireId = 0;
    MessageDocumentInfoList::Info info;
};

} // namespace Korrin
