#pragma once

#include "MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 109: replaces the element of a vector attribute at an index.
class MessageAttributeVectorElementChanged : public MessageObject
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
