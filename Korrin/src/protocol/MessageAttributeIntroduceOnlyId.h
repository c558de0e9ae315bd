#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 101: introduces an attribute of a node without a value (not defined yet, or withheld).
class MessageAttributeIntroduceOnlyId : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
    uint32_t nodeWireId = 0;
    uint32_t typeId = 0;
    QByteArray name;
};

} // namespace Korrin
