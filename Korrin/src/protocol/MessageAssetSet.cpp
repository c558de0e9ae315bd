#include "protocol/MessageAssetSet.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

namespace {

// The original file name is cut to this on writing and accepted up to it on reading.
constexpr unsigned int kMaxAssetFilenameLength = 1024;

} // namespace

void MessageAssetSet::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    sequenceNumber = in.readUInt32();
    attributeReadId = in.readUInt32();
    in.readString(originalFilename, kMaxAssetFilenameLength);
    in.readBinary(privateHash, kMaxAssetHashLength);
    size = in.readUInt64();
}

void MessageAssetSet::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ASSET_SET);
    auto& out = writer.bundleWriter();
    out.write(sequenceNumber);
    out.write(attributeReadId);
    out.writeTruncated(originalFilename, kMaxAssetFilenameLength);
    out.write(privateHash, kMaxAssetHashLength);
    out.write(size);
}

} // namespace Korrin
