/*
 * Serialises a producer announcement as the document id followed by four strings of at most
 * kMaxIdLength each. write() hands over the message type first; read() begins at the document id
 * and takes no type itself.
 */
#include "video/MessageWebRTCProducerAvailable.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageWebRTCProducerAvailable::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    documentWireId = in.readUInt32();
    in.readString(nodeId, kMaxIdLength);
    in.readString(peerId, kMaxIdLength);
    in.readString(producerId, kMaxIdLength);
    in.readString(kind, kMaxIdLength);
}

void MessageWebRTCProducerAvailable::write(MessageWriter& writer) const
{
    writer.writeMessageType(type());
    auto& out = writer.bundleWriter();
    out.write(documentWireId);
    out.write(nodeId, kMaxIdLength);
    out.write(peerId, kMaxIdLength);
    out.write(producerId, kMaxIdLength);
    out.write(kind, kMaxIdLength);
}

} // namespace Korrin
