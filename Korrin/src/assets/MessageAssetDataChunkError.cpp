/*
 * Carries hash, code and text in that fixed order, which both methods must keep alike. The text
 * goes out through writeTruncated with the limit that read() applies, the hash through the plain
 * write.
 */
#include "assets/MessageAssetDataChunkError.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageAssetDataChunkError::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readBinary(hash, kMaxAssetHashLength);
    code = in.readUInt32();
    in.readString(text, kMaxTextLength);
}

void MessageAssetDataChunkError::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ASSET_DATA_CHUNK_ERROR);
    auto& out = writer.bundleWriter();
    out.write(hash, kMaxAssetHashLength);
    out.write(code);
    out.writeTruncated(text, kMaxTextLength);
}

} // namespace Korrin
