#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Korrin {

// 800, client to server: points an asset attribute at a file the client is about to upload.
class MessageAssetSet : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t sequenceNumber = 0;
    uint32_t attributeReadId = 0;
    QString originalFilename;
    QByteArray privateHash;
    uint64_t size = 0;
};

} // namespace Korrin
