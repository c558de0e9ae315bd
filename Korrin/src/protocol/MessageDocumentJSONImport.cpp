#include "protocol/MessageDocumentJSONImport.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

MessageType MessageDocumentJSONImport::type() const
{
    return MESSAGE_DOCUMENT_JSON_IMPORT;
}

void MessageDocumentJSONImport::read(MessageReader& reader)
{
    MessageDocumentJSONResponse::read(reader);
    reader.bundleReader().readString(folderId, kMaxFolderIdLength);
}

void MessageDocumentJSONImport::write(MessageWriter& writer) const
{
    MessageDocumentJSONResponse::write(writer);
    writer.bundleWriter().write(folderId, kMaxFolderIdLength);
}

} // namespace Korrin
