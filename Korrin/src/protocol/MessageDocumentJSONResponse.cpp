#include "protocol/MessageDocumentJSONResponse.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

#include <stdexcept>

namespace Korrin {

namespace {

// The smallest wire form of an asset record: a 64-bit size and two empty byte strings.
constexpr uint32_t kMinAssetBytes = 8 + 4 + 4;

} // namespace

MessageType MessageDocumentJSONResponse::type() const
{
    return MESSAGE_DOCUMENT_JSON_RESPONSE;
}

void MessageDocumentJSONResponse::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(documentId, kMaxDocumentIdLength);
    requestId = FieldIo::readU32(reader);
    const int32_t statusValue = FieldIo::readI32(reader);
    if (statusValue < Success || statusValue > Failure)
        throw std::invalid_argument("MessageDocumentJsonResponse::read bad enum");
    status = static_cast<Status>(statusValue);
    in.readString(message, kMaxMessageTextLength);
    FieldIo::readBinary(reader, metadata, kMaxMetadataLength);
    FieldIo::readBinary(reader, nodes, kMaxNodesLength);
    const uint32_t count = FieldIo::readU32(reader);
    FieldIo::checkCountFits(reader, count, kMinAssetBytes);
    assets.resize(int(count));
    for (AssetInfo& asset : assets) {
        asset.size = FieldIo::readU64(reader);
        FieldIo::readBinary(reader, asset.hash, kMaxJSONAssetHashLength);
        in.readString(asset.fileName, kMaxFileNameLength);
    }
}

void MessageDocumentJSONResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(type());
    auto& out = writer.bundleWriter();
    out.write(documentId, kMaxDocumentIdLength);
    FieldIo::writeU32(writer, requestId);
    FieldIo::writeI32(writer, status);
    out.writeTruncated(message, kMaxMessageTextLength);
    out.write(metadata, kMaxMetadataLength);
    out.write(nodes, kMaxNodesLength);
    FieldIo::writeU32(writer, uint32_t(assets.size()));
    for (const AssetInfo& asset : assets) {
        FieldIo::writeU64(writer, asset.size);
        out.write(asset.hash, kMaxJSONAssetHashLength);
        out.writeTruncated(asset.fileName, kMaxFileNameLength);
    }
}

} // namespace Korrin
