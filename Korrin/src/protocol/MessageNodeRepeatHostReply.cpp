/*
 * Carries a counted list of host and node GUID pairs, written and read in list order.
 */
#include "protocol/MessageNodeRepeatHostReply.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

#include <stdexcept>

namespace Korrin {

using namespace FieldIo;

void MessageNodeRepeatHostReply::read(MessageReader& reader)
{
    const uint32_t count = readU32(reader);
    // Comes before the resize, which would otherwise allocate whatever count was announced; 1001
    // throws.
    if (count > kMaxPairs)
        throw std::invalid_argument("MessageNodeRepeatHostReply::read # Too many elements");
    pairs.resize(int(count));
    auto& in = reader.bundleReader();
    for (Pair& pair : pairs) {
        // The host comes first in each pair; both are GUID texts with one limit, so a swapped
        // order would go unnoticed.
        in.readString(pair.hostGuid, kMaxGuidLength);
        in.readString(pair.guid, kMaxGuidLength);
    }
}

void MessageNodeRepeatHostReply::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_NODE_REPEAT_HOST_REPLY);
    writeU32(writer, uint32_t(pairs.size()));
    auto& out = writer.bundleWriter();
    for (const Pair& pair : pairs) {
        out.write(pair.hostGuid, kMaxGuidLength);
        out.write(pair.guid, kMaxGuidLength);
    }
}

} // namespace Korrin
