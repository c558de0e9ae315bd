/*
 * Serialises one encoded frame: the base class's fields come first, then the packet, with the same
 * order and the same kMaxPacketLength on both sides.
 */
#include "video/MessageVideoStreamPacket.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageVideoStreamPacket::read(MessageReader& reader)
{
    MessageVideoBasic::read(reader);
    reader.bundleReader().readBinary(packet, kMaxPacketLength);
}

void MessageVideoStreamPacket::write(MessageWriter& writer) const
{
    MessageVideoBasic::write(writer);
    writer.bundleWriter().write(packet, kMaxPacketLength);
}

} // namespace Korrin
