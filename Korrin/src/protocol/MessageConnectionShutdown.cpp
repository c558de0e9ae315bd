#include "protocol/MessageConnectionShutdown.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageConnectionShutdown::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(reason, kMaxTextLength);
    in.readString(secondText, kMaxTextLength);
}

void MessageConnectionShutdown::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_CONNECTION_SHUTDOWN);
    auto& out = writer.bundleWriter();
    out.writeTruncated(reason, kMaxTextLength);
    out.writeTruncated(secondText, kMaxTextLength);
}

} // namespace Korrin
