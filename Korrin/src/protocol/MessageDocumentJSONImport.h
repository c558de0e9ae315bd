#pragma once

#include "protocol/MessageDocumentJSONResponse.h"

#include <QByteArray>

namespace Korrin {

// 415, client to server: imports a document exported as JSON into a folder; answered by 416.
class MessageDocumentJSONImport : public MessageDocumentJSONResponse
{
public:
    static constexpr unsigned int kMaxFolderIdLength = 128;

    MessageType type() const override;

    // Every field of 414, then the target folder id.
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray folderId;
};

} // namespace Korrin
