#pragma once

#include "protocol/MessageObject.h"
#include "protocol/MessageType.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// The layout of the messages that carry one element of a vector attribute at an index
// (108 insert, 109 replace): they differ only in their type.
class MessageAttributeVectorElement : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
    uint32_t index = 0;
    QByteArray value;

protected:
    explicit MessageAttributeVectorElement(MessageType type) : m_type(type) {}

private:
    MessageType m_type;
};

} // namespace Korrin
