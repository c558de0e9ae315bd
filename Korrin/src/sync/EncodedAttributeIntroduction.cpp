#include "sync/EncodedAttributeIntroduction.h"

#include "sync/EncodedMessage.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"

namespace Korrin {

namespace {

struct LastEncoding
{
    // Held so that their buffers stay alive and unchanged: a field with the same data pointer is this field.
    MessageAttributeSimpleIntroduce message;
    QByteArray bytes;
    bool valid = false;
};

} // namespace

const QByteArray& EncodedAttributeIntroduction::of(uint32_t typeId, const QByteArray& name, const QByteArray& value)
{
    thread_local LastEncoding last;
    if (last.valid && last.message.typeId == typeId && EncodedMessage::sameBuffer(last.message.name, name) &&
        EncodedMessage::sameBuffer(last.message.value, value))
        return last.bytes;
    last.valid = false;
    MessageAttributeSimpleIntroduce message;
    message.typeId = typeId;
    message.name = name;
    message.value = value;
    last.bytes = EncodedMessage::of(message);
    last.message = std::move(message);
    last.valid = true;
    return last.bytes;
}

} // namespace Korrin
