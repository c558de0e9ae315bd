#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 100: introduces an attribute of a node with its current value (the type registry's bytes for typeId).
class MessageAttributeSimpleIntroduce : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
    uint32_t nodeWireId = 0;
    uint32_t typeId = 0;
    QByteArray name;
    QByteArray value;
};

} // namespace Korrin
