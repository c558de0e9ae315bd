#pragma once

#include "MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 108: inserts an element into a vector attribute at an index.
class MessageAttributeVectorElementInsert : public MessageObject
{
public:
    static constexpr unsigned int kMaxValueLength = 100000000;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
    uint32_t index = 0;
    QByteArray value;
};

} // namespace Korrin
