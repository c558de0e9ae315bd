#include "protocol/MessageDocumentInfoList.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

#include <stdexcept>

namespace Korrin {

namespace {

// The smallest wire form of a record: five empty byte strings, two flags and three 64-bit values.
constexpr uint32_t kMinInfoBytes = 5 * 4 + 2 * 4 + 3 * 8;

} // namespace

void MessageDocumentInfoList::Info::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(name, kMaxDocumentNameLength);
    QByteArray versionText;
    in.readString(versionText, kMaxVersionTextLength);
    version = versionText.toInt(nullptr, 10);
    in.readString(typeName, kMaxTypeNameLength);
    in.readString(documentId, kMaxDocumentIdLength);
    in.readString(stateName, kMaxStateNameLength);
    hasMainPassword = FieldIo::readU32(reader) != 0;
    hasAccessPassword = FieldIo::readU32(reader) != 0;
    created = FieldIo::readTimeStamp(reader);
    size = FieldIo::readU64(reader);
    modified = FieldIo::readTimeStamp(reader);
}

void MessageDocumentInfoList::Info::write(MessageWriter& writer) const
{
    auto& out = writer.bundleWriter();
    out.writeTruncated(name, kMaxDocumentNameLength);
    out.write(QByteArray::number(version), kMaxVersionTextLength);
    out.write(typeName, kMaxTypeNameLength);
    out.write(documentId, kMaxDocumentIdLength);
    out.write(stateName, kMaxStateNameLength);
    FieldIo::writeBool(writer, hasMainPassword);
    FieldIo::writeBool(writer, hasAccessPassword);
    FieldIo::writeTimeStamp(writer, created);
    FieldIo::writeU64(writer, size);
    FieldIo::writeTimeStamp(writer, modified);
}

void MessageDocumentInfoList::read(MessageReader& reader)
{
    completeList = FieldIo::readU32(reader) != 0;
    const uint32_t count = FieldIo::readU32(reader);
    if (count > kMaxDocuments)
        throw std::invalid_argument("MessageDocumentInfoList # Too many documents in a message");
    FieldIo::checkCountFits(reader, count, kMinInfoBytes);
    documents.resize(int(count));
    for (Info& info : documents)
        info.read(reader);
}

void MessageDocumentInfoList::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_INFO_LIST);
    FieldIo::writeBool(writer, completeList);
    FieldIo::writeU32(writer, uint32_t(documents.size()));
    for (const Info& info : documents)
        info.write(writer);
}

} // namespace Korrin
