#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QVector>

namespace Korrin {

// 27, client to server: asks for the current hosts of these nodes after a move the client could not apply.
class MessageNodeRepeatHostQuery : public MessageObject
{
public:
    static constexpr unsigned int kMaxGuids = 1000; // checked by the reader only

    // More than kMaxGuids throws std::invalid_argument before any GUID is read.
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QVector<QByteArray> guids;
};

} // namespace Korrin
