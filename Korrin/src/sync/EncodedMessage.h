#pragma once

#include <QByteArray>

namespace Korrin {

class MessageObject;

// One message written alone, with no statistics: the bytes that the encodings shared by every receiver of
// a change start from.
class EncodedMessage
{
public:
    static QByteArray of(const MessageObject& message);
};

} // namespace Korrin
