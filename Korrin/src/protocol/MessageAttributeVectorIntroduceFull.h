#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 106: introduces a vector attribute with all its elements (elementCount fixed-size elements).
class MessageAttributeVectorIntroduceFull : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t nodeWireId = 0;
    uint32_t wireId = 0;
    uint32_t typeId = 0;
    QByteArray name;
    uint32_t elementCount = 0;
    QByteArray elements;
};

} // namespace Korrin
