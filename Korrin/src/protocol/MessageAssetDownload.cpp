/*
 * Puts an asset download request on the wire and takes it off again, field by field in one fixed
 * order that both methods must share.
 */
#include "protocol/MessageAssetDownload.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

// Starts after the identifier, which ActionFactoryT::readAction has already consumed to choose the
// action.
void MessageAssetDownload::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    requestId = in.readUInt32();
    in.readBinary(hash, kMaxAssetHashLength);
    startOffset = in.readUInt64();
    priority = in.readFloat();
}

void MessageAssetDownload::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ASSET_DOWNLOAD);
    auto& out = writer.bundleWriter();
    out.write(requestId);
    out.write(hash, kMaxAssetHashLength);
    out.write(startOffset);
    out.write(priority);
}

} // namespace Korrin
