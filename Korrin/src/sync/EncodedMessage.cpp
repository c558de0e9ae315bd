#include "sync/EncodedMessage.h"

#include "protocol/MessageObject.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include "brisko/BundleCore.h"

namespace Korrin {

QByteArray EncodedMessage::of(const MessageObject& message, uint32_t size)
{
    Brisko::BundleCore bundle;
    bundle.reserve(size);
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    message.write(writer);
    return bundle.bytes();
}

} // namespace Korrin
