#include "protocol/MessageConnectionShutdown.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageConnectionShutdown::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(reason, kMaxMessageTextLength);
    in.readString(secondText, kMaxMessageTextLength);
}

void MessageConnectionShutdown::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_CONNECTION_SHUTDOWN);
    auto& out = writer.bundleWriter();
    out.writeTruncated(reason, kMaxMessageTextLength);
    out.writeTruncated(secondText, kMaxMessageTextLength);
}

} // namespace Korrin
