/*
 * Moves a signalling payload between message and bundle without looking inside it; the document id
 * goes first, after the type that write() alone handles.
 */
#include "video/MessageWebRTCSignaling.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageWebRTCSignaling::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    documentWireId = in.readUInt32();
    in.read(payload);
}

void MessageWebRTCSignaling::write(MessageWriter& writer) const
{
    writer.writeMessageType(type());
    auto& out = writer.bundleWriter();
    out.write(documentWireId);
    out.write(payload);
}

} // namespace Korrin
