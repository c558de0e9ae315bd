#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 200: opens a transaction; the changes up to the matching end belong to it.
class MessageTransactionBegin : public MessageObject
{
public:
    MessageTransactionBegin() = default;
    explicit MessageTransactionBegin(uint64_t id)
        : transactionId(id)
    {
    }

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint64_t transactionId = 0;
};

} // namespace Korrin
