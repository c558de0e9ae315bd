#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 110: replaces all elements of a vector attribute (elementCount fixed-size elements).
class MessageAttributeVectorChanged : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
    uint32_t elementCount = 0;
    QByteArray elements;
};

} // namespace Korrin
