/*
 * Transfers an asset duplicate request as two numbers and a hash, in the same order both ways.
 */
#include "protocol/MessageAssetDuplicate.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageAssetDuplicate::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    sequenceNumber = in.readUInt32();
    attributeReadId = in.readUInt32();
    // The length limit matches the one in write; lowering it on one side only would make read
    // refuse hashes that write still sends.
    in.readBinary(publicHash, kMaxAssetHashLength);
}

void MessageAssetDuplicate::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ASSET_DUPLICATE);
    auto& out = writer.bundleWriter();
    out.write(sequenceNumber);
    out.write(attributeReadId);
    out.write(publicHash, kMaxAssetHashLength);
}

} // namespace Korrin
