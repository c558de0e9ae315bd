/*
 * Carries transactionId as one 64-bit field; read and write must agree on that width, or whatever
 * follows in the bundle is misread.
 */
#include "protocol/MessageTransactionBegin.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageTransactionBegin::read(MessageReader& reader)
{
    transactionId = reader.bundleReader().readUInt64();
}

void MessageTransactionBegin::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_TRANSACTION_BEGIN);
    writer.bundleWriter().write(transactionId);
}

} // namespace Korrin
