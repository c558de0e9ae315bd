/*
 * Adds severity, code and message text to the common video message fields, in the same order both
 * ways. The base call comes first in each method, because the common fields precede these on the
 * wire.
 */
#include "video/MessageVideoStreamException.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageVideoStreamException::read(MessageReader& reader)
{
    MessageVideoBasic::read(reader);
    auto& in = reader.bundleReader();
    severity = VideoStreamException::uintToSeverity(in.readUInt32());
    code = in.readUInt32();
    in.readString(message, kMaxMessageLength);
}

void MessageVideoStreamException::write(MessageWriter& writer) const
{
    MessageVideoBasic::write(writer);
    auto& out = writer.bundleWriter();
    out.write(static_cast<uint32_t>(severity));
    out.write(code);
    out.writeTruncated(message, kMaxMessageLength);
}

} // namespace Korrin
