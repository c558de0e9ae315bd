/*
 * Reads and writes one chunk as type, hash, offset and length-prefixed data. Both readers share
 * one parser, and both writers put the same fields in the same order.
 */
#include "assets/MessageAssetDataChunk.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

#include <cstring>
#include <stdexcept>

namespace Korrin {

void MessageAssetDataChunk::read(MessageReader& reader)
{
    readSharingBundle(reader);
    // Copies the viewed bytes into memory that data owns. This must come before storage is
    // cleared, which may free the bundle under the view.
    data = QByteArray(data.constData(), data.size());
    storage = QByteArray();
}

void MessageAssetDataChunk::readSharingBundle(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readBinary(hash, kMaxAssetHashLength);
    offset = in.readUInt64();
    // A view of the bytes instead of a copy.
    uint32_t length = 0;
    const char* bytes = in.readByteString(length, kMaxDataLength);
    storage = in.bundle().bytes();
    data = QByteArray::fromRawData(bytes, static_cast<int>(length));
}

char* MessageAssetDataChunk::writeWithRoom(MessageWriter& writer, const QByteArray& hash, uint64_t offset,
                                          uint32_t length)
{
    // Checked before the first write, so a refused length leaves the writer untouched.
    if (length > kMaxDataLength)
        throw std::invalid_argument("Too long text field");
    writer.writeMessageType(MESSAGE_ASSET_DATA_CHUNK);
    auto& out = writer.bundleWriter();
    out.write(hash, kMaxAssetHashLength);
    out.write(offset);
    out.write(length);
    // Rounds up to a multiple of four: 5 data bytes take 8, three of them zeroed below, and 8 stay
    // 8.
    const uint32_t padded = (length + 3u) & ~3u;
    char* room = writer.bundle().grow(padded);
    std::memset(room + length, 0, padded - length);
    return room;
}

void MessageAssetDataChunk::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ASSET_DATA_CHUNK);
    auto& out = writer.bundleWriter();
    out.write(hash, kMaxAssetHashLength);
    out.write(offset);
    out.write(data, kMaxDataLength);
}

} // namespace Korrin
