#pragma once

#include "protocol/MessageObject.h"

#include "ferrow/TimeStamp.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 422, server to client: the size or modification time of a document changed.
class MessageDocumentInfoUpdate : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    uint64_t size = 0;
    Ferrow::TimeStamp modified;
};

} // namespace Korrin
