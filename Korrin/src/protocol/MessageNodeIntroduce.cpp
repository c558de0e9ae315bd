/*
 * Carries a node's introduction and computes where its wire id lies in the written bytes.
 */
#include "protocol/MessageNodeIntroduce.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageNodeIntroduce::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(guid, kMaxGuidLength);
    wireId = readU32(reader);
    hostWireId = readU32(reader);
    in.readString(typeName, kMaxTypeNameLength);
    in.readString(name, kMaxNodeNameLength);
}

void MessageNodeIntroduce::write(MessageWriter& writer) const
{
    // The type comes from the field, as one layout serves several identifiers.
    writer.writeMessageType(type);
    auto& out = writer.bundleWriter();
    out.write(guid, kMaxGuidLength);
    writeU32(writer, wireId);
    writeU32(writer, hostWireId);
    out.write(typeName, kMaxTypeNameLength);
    out.write(name, kMaxNodeNameLength);
}

// Must follow any change to what write() puts before the wire id. A 38-byte guid is padded to 40,
// giving offset 48.
uint32_t MessageNodeIntroduce::wireIdOffset() const
{
    // The identifier, then the guid as its length and its bytes padded to four.
    return 4 + 4 + ((uint32_t(guid.size()) + 3u) & ~3u);
}

} // namespace Korrin
