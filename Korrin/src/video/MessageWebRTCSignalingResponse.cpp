/*
 * Moves a signalling answer between message and bundle unchanged; read() must follow write()'s
 * order, the document id and then the payload.
 */
#include "video/MessageWebRTCSignalingResponse.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageWebRTCSignalingResponse::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    documentWireId = in.readUInt32();
    in.read(payload);
}

void MessageWebRTCSignalingResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(type());
    auto& out = writer.bundleWriter();
    out.write(documentWireId);
    out.write(payload);
}

} // namespace Korrin
