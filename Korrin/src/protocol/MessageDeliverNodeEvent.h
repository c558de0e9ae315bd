#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 112: a named event with its data for a node. No channel accepts it; it only round-trips.
class MessageDeliverNodeEvent : public MessageObject
{
public:
    static constexpr unsigned int kMaxEventNameLength = 200;
    static constexpr unsigned int kMaxEventDataLength = 100000;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t wireId = 0;
    uint32_t targetConnectionId = 0; // 0: every other connection of the document
    QByteArray eventName;
    QByteArray eventData;
};

} // namespace Korrin
