#pragma once

#include <QByteArray>

namespace Korrin {

class MessageObject;

// One message written alone, with no statistics: the bytes that the encodings shared by every receiver of
// a change start from.
class EncodedMessage
{
public:
    // With room for size bytes made first, so that a message of a size known ahead grows its buffer once.
    static QByteArray of(const MessageObject& message, uint32_t size = 0);
    // True when now is the very buffer held (same data, same size): the field it was encoded from, unchanged,
    // as long as the holder keeps its copy.
    static bool sameBuffer(const QByteArray& held, const QByteArray& now)
    {
        return held.constData() == now.constData() && held.size() == now.size();
    }
};

} // namespace Korrin
