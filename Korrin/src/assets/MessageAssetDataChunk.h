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
    // As read(), but data is a view into the received bundle, which storage keeps alive: whoever keeps
    // the bytes beyond this message keeps storage with them. Saves the copy of every chunk received.
    void readSharingBundle(MessageReader& reader);
    void write(MessageWriter& writer) const override;
    // Writes the message with room for length data bytes and returns where they start, so that the
    // sender reads a file straight into the bundle; the padding after them is already zero.
    static char* writeWithRoom(MessageWriter& writer, const QByteArray& hash, uint64_t offset, uint32_t length);

    QByteArray hash;
    uint64_t offset = 0;
    QByteArray data;
    QByteArray storage; // set by readSharingBundle() only
};

} // namespace Korrin
