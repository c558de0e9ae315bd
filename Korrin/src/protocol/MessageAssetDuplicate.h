#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 806, client to server: points an asset attribute at a file the server already stores.
class MessageAssetDuplicate : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t sequenceNumber = 0;
    uint32_t attributeReadId = 0;
    QByteArray publicHash;
};

} // namespace Korrin
