#pragma once

#include "protocol/MessageObject.h"
#include "protocol/MessageType.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// Base of the video stream messages 600-604: the document, the streamed node and the frame request
// number they concern. Every protocol version reads and writes the same fields.
class MessageVideoBasic : public MessageObject
{
public:
    static constexpr unsigned int kMaxNodeIdLength = 100;

    void read(MessageReader& reader) override;
    // Writes the type from type(), then the common fields.
    void write(MessageWriter& writer) const override;
    virtual MessageType type() const = 0;

    uint32_t documentWireId = 0;
    QByteArray nodeId;
    // In 603 the requester's number; in 602 the number of the request it answers; otherwise 0.
    uint32_t requestNumber = 0;
};

} // namespace Korrin
