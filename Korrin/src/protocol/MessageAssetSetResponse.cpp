/*
 * Transfers the server's answer to an asset set in a fixed field order.
 */
#include "protocol/MessageAssetSetResponse.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageAssetSetResponse::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    sequenceNumber = in.readUInt32();
    offset = in.readUInt64();
    // Kept as a plain number, so a value outside Status gets through and is left to the caller.
    status = in.readUInt32();
}

void MessageAssetSetResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ASSET_SET_RESPONSE);
    auto& out = writer.bundleWriter();
    out.write(sequenceNumber);
    out.write(offset);
    out.write(status);
}

} // namespace Korrin
