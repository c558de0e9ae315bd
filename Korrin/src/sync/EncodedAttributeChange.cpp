#include "sync/EncodedAttributeChange.h"

#include "documents/ServerAttributeSimple.h"

#include "sync/EncodedMessage.h"
#include "protocol/MessageAttributeSimpleChange.h"

namespace Korrin {

namespace {

struct LastEncoding
{
    // Held so that its buffer stays alive and unchanged: a value with the same data pointer is this value.
    QByteArray value;
    QByteArray bytes;
    bool valid = false;
};

// A value an attribute keeps in itself (up to this size) comes in a new buffer at each read: such a value is the
// last one when its bytes are.
constexpr int kComparedBytes = 72;

LastEncoding& lastEncoding()
{
    thread_local LastEncoding last;
    return last;
}

} // namespace

const QByteArray& EncodedAttributeChange::of(const QByteArray& value)
{
    LastEncoding& last = lastEncoding();
    if (last.valid
        && (EncodedMessage::sameBuffer(last.value, value)
            || (!value.isEmpty() && value.size() <= kComparedBytes && last.value == value)))
        return last.bytes;
    MessageAttributeSimpleChange message;
    message.value = value;
    last.value = value;
    last.bytes = EncodedMessage::of(message);
    last.valid = true;
    return last.bytes;
}

const QByteArray& EncodedAttributeChange::of(const ServerAttributeSimple& attribute)
{
    const LastEncoding& last = lastEncoding();
    if (last.valid && attribute.holdsValue(last.value))
        return last.bytes;
    return of(attribute.serializedValue());
}

} // namespace Korrin
