#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 103: replaces the value of an attribute (the type registry's bytes for its type).
class MessageAttributeSimpleChange : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
    QByteArray value;
};

} // namespace Korrin
