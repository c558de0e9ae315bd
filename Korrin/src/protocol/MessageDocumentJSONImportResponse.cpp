#include "protocol/MessageDocumentJSONImportResponse.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

namespace {

// The smallest wire form of an entry: an empty hash and a 64-bit size.
constexpr uint32_t kMinEntryBytes = 4 + 8;

} // namespace

void MessageDocumentJSONImportResponse::read(MessageReader& reader)
{
    success = FieldIo::readI32(reader) == 1;
    requestId = FieldIo::readU32(reader);
    auto& in = reader.bundleReader();
    in.readString(errorText, kMaxMessageTextLength);
    const uint32_t count = FieldIo::readU32(reader);
    FieldIo::checkCountFits(reader, count, kMinEntryBytes);
    assetSizes.clear();
    QByteArray hash;
    for (uint32_t i = 0; i < count; ++i) {
        FieldIo::readBinary(reader, hash, kMaxJSONAssetHashLength);
        assetSizes.insert(hash, FieldIo::readU64(reader));
    }
}

void MessageDocumentJSONImportResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_JSON_IMPORT_RESPONSE);
    FieldIo::writeI32(writer, success ? 1 : 0);
    FieldIo::writeU32(writer, requestId);
    writer.bundleWriter().writeTruncated(errorText, kMaxMessageTextLength);
    FieldIo::writeU32(writer, uint32_t(assetSizes.size()));
    for (auto it = assetSizes.cbegin(); it != assetSizes.cend(); ++it) {
        writer.bundleWriter().write(it.key(), kMaxJSONAssetHashLength);
        FieldIo::writeU64(writer, it.value());
    }
}

} // namespace Korrin
