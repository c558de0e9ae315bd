/*
 * Carries a counted list of GUIDs, the count first and then each GUID in list order.
 */
#include "protocol/MessageNodeRepeatHostQuery.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

#include <stdexcept>

namespace Korrin {

using namespace FieldIo;

void MessageNodeRepeatHostQuery::read(MessageReader& reader)
{
    const uint32_t count = readU32(reader);
    // Tested before the resize, so a huge count allocates nothing; 1000 is still accepted.
    if (count > kMaxGuids)
        throw std::invalid_argument("MessageNodeRepeatHostQuery::read # Too many elements");
    // The list takes its new size first, so a failing entry leaves it partly filled.
    guids.resize(int(count));
    for (QByteArray& guid : guids)
        reader.bundleReader().readString(guid, kMaxGuidLength);
}

void MessageNodeRepeatHostQuery::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_NODE_REPEAT_HOST_QUERY);
    writeU32(writer, uint32_t(guids.size()));
    for (const QByteArray& guid : guids)
        writer.bundleWriter().write(guid, kMaxGuidLength);
}

} // namespace Korrin
