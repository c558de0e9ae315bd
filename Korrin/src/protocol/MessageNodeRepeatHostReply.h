#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QVector>

namespace Korrin {

// 28, server to client: the current host of each queried node the connection knows, in query order.
class MessageNodeRepeatHostReply : public MessageObject
{
public:
    static constexpr unsigned int kMaxPairs = 1000; // checked by the reader only

    struct Pair
    {
        QByteArray hostGuid; // empty: the node has no host
        QByteArray guid;

        bool operator==(const Pair& other) const = default;
    };

    // More than kMaxPairs throws std::invalid_argument before any pair is read.
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QVector<Pair> pairs;
};

} // namespace Korrin
