/*
 * Serialises the start message as the base class's fields followed by the display name; read() has
 * to take them in the order write() puts them.
 */
#include "video/MessageVideoStreamStart.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageVideoStreamStart::read(MessageReader& reader)
{
    MessageVideoBasic::read(reader);
    reader.bundleReader().readString(displayName, kMaxDisplayNameLength);
}

void MessageVideoStreamStart::write(MessageWriter& writer) const
{
    MessageVideoBasic::write(writer);
    writer.bundleWriter().write(displayName, kMaxDisplayNameLength);
}

} // namespace Korrin
