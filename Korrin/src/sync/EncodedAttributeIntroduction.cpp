#include "sync/EncodedAttributeIntroduction.h"

#include "sync/EncodedMessage.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"

namespace Korrin {

namespace {

struct LastAsked
{
    // Held so that their buffers stay alive and unchanged: a field with the same data pointer is this field.
    MessageAttributeSimpleIntroduce message;
    QByteArray bytes; // empty until a second receiver asks
    bool valid = false;
};

// The message's length: type, the two wire ids and the value type, then name and value as byte strings.
uint32_t encodedSize(const QByteArray& name, const QByteArray& value)
{
    const auto byteString = [](const QByteArray& bytes) { return 4 + ((uint32_t(bytes.size()) + 3u) & ~3u); };
    return 16 + byteString(name) + byteString(value);
}

} // namespace

const QByteArray* EncodedAttributeIntroduction::sharedOf(uint32_t typeId, const QByteArray& name, const QByteArray& value)
{
    thread_local LastAsked last;
    if (last.valid && last.message.typeId == typeId && EncodedMessage::sameBuffer(last.message.name, name) &&
        EncodedMessage::sameBuffer(last.message.value, value)) {
        if (last.bytes.isEmpty())
            last.bytes = EncodedMessage::of(last.message, encodedSize(name, value));
        return &last.bytes;
    }
    last.valid = false;
    last.bytes.clear();
    last.message.typeId = typeId;
    last.message.name = name;
    last.message.value = value;
    last.valid = true;
    return nullptr;
}

} // namespace Korrin
