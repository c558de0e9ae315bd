/*
 * Reads and writes the fields common to the video messages in one fixed order: document id, node
 * id, request number. write() puts the message type before them, which read() does not consume.
 */
#include "video/MessageVideoBasic.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageVideoBasic::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    documentWireId = in.readUInt32();
    in.readString(nodeId, kMaxNodeIdLength);
    requestNumber = in.readUInt32();
}

void MessageVideoBasic::write(MessageWriter& writer) const
{
    writer.writeMessageType(type());
    auto& out = writer.bundleWriter();
    out.write(documentWireId);
    out.write(nodeId, kMaxNodeIdLength);
    out.write(requestNumber);
}

} // namespace Korrin
