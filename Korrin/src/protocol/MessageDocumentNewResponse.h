#pragma once

#include "protocol/MessageObject.h"

#include <QString>

#include <cstdint>

namespace Korrin {

// 405, server to client: the outcome of a creation, matched by the document wire id.
class MessageDocumentNewResponse : public MessageObject
{
public:
    static constexpr int32_t kCreated = 1;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t documentWireId = 0;
    int32_t result = 0; // kCreated, any other value failed
    QString errorText;
    QString documentName; // as created
};

} // namespace Korrin
