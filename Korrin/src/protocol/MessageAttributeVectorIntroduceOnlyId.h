#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 107: introduces a vector attribute without its elements. No channel accepts it; it only round-trips.
class MessageAttributeVectorIntroduceOnlyId : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t nodeWireId = 0;
    uint32_t wireId = 0;
    uint32_t typeId = 0;
    QByteArray name;
};

} // namespace Korrin
