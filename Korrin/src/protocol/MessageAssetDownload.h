#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 802, client to server: asks for the bytes of a stored asset from an offset on.
class MessageAssetDownload : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t requestId = 0;
    QByteArray hash;
    uint64_t startOffset = 0;
    float priority = 0.0f;
};

} // namespace Korrin
