#include "assets/MessageAssetDataChunk.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageAssetDataChunk::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readBinary(hash, kMaxAssetHashLength);
    offset = in.readUInt64();
    in.readBinary(data, kMaxDataLength);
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
