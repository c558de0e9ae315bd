#include "support/protocol/MessageGolden.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

#include <stdexcept>

namespace MessageGolden {

QByteArray encode(const Korrin::MessageObject& message, unsigned int version)
{
    Brisko::BundleCore bundle;
    Korrin::MessageWriter writer(bundle, nullptr, version);
    message.write(writer);
    return bundle.bytes();
}

void decodeInto(Korrin::MessageObject& message, const QByteArray& bytes, unsigned int version)
{
    const Brisko::BundleCore bundle(bytes);
    Korrin::MessageReader reader(bundle, nullptr, version);
    reader.readMessageType();
    message.read(reader);
    if (!reader.atEnd())
        throw std::logic_error("message left bytes unread");
}

} // namespace MessageGolden
