#include "sync/EncodedAttributeChange.h"

#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include "brisko/BundleCore.h"

namespace Korrin {

namespace {

struct LastEncoding
{
    // Held so that its buffer stays alive and unchanged: a value with the same data pointer is this value.
    QByteArray value;
    QByteArray bytes;
    bool valid = false;
};

} // namespace

const QByteArray& EncodedAttributeChange::of(const QByteArray& value)
{
    thread_local LastEncoding last;
    if (last.valid && last.value.constData() == value.constData() && last.value.size() == value.size())
        return last.bytes;
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    MessageAttributeSimpleChange message;
    message.value = value;
    message.write(writer);
    last.value = value;
    last.bytes = bundle.bytes();
    last.valid = true;
    return last.bytes;
}

} // namespace Korrin
