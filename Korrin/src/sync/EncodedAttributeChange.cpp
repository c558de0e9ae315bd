#include "sync/EncodedAttributeChange.h"

#include "documents/ServerAttributeSimple.h"

#include "sync/EncodedMessage.h"
#include "protocol/MessageAttributeSimpleChange.h"

namespace Korrin {

namespace {

struct LastEncoding
{
    // Held so that its buffer stays alive and unchanged: an attribute that holds this buffer, or these bytes in
    // itself, holds this value.
    QByteArray value;
    QByteArray bytes;
    bool valid = false;
};

} // namespace

const QByteArray& EncodedAttributeChange::of(const ServerAttributeSimple& attribute)
{
    thread_local LastEncoding last;
    if (last.valid && attribute.holdsValue(last.value))
        return last.bytes;
    MessageAttributeSimpleChange message;
    message.value = attribute.serializedValue();
    last.value = message.value;
    last.bytes = EncodedMessage::of(message);
    last.valid = true;
    return last.bytes;
}

} // namespace Korrin
