#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 804 on stream 9: bytes of an asset at an offset of its file.
class MessageAssetDataChunk : public MessageObject
{
public:
    static constexpr uint32_t kMaxDataLength = 67108864;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray hash;
    uint64_t offset = 0;
    QByteArray data;
};

} // namespace Korrin
