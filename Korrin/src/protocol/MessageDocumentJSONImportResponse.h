#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>

namespace Korrin {

// 416, server to client: the outcome of an import and the bytes of each asset the server already holds.
class MessageDocumentJSONImportResponse : public MessageObject
{
public:
    // Reserves no more entries than the rest of the bundle can hold; a repeated hash keeps the later size.
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    bool success = false; // only 1 on the wire reads as success
    uint32_t requestId = 0;
    QString errorText;
    QMap<QByteArray, uint64_t> assetSizes; // asset hash to the bytes the server holds
};

} // namespace Korrin
