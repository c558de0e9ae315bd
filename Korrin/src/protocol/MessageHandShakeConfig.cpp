/*
 * Passes the settings map through ByteStringMap, with the same kUnlimited argument in both
 * directions; reading replaces the whole map instead of merging into it.
 */
#include "protocol/MessageHandShakeConfig.h"

#include "ByteStringMap_p.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageHandShakeConfig::read(MessageReader& reader)
{
    config = ByteStringMap::read(reader, ByteStringMap::kUnlimited);
}

void MessageHandShakeConfig::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_CONFIG);
    ByteStringMap::write(writer, config, ByteStringMap::kUnlimited);
}

} // namespace Korrin
