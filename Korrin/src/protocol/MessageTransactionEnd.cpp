#include "protocol/MessageTransactionEnd.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

#include <algorithm>
#include <vector>

namespace Korrin {

void MessageTransactionEnd::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    transactionId = in.readUInt64();
    validate = in.readInt32();
    passwords.clear();
    // Every entry takes at least 8 bytes, so a forged count ends at the bundle's end, never in a long loop.
    const uint32_t count = in.readUInt32();
    for (uint32_t i = 0; i < count; ++i) {
        QByteArray documentId;
        QString password;
        in.readString(documentId, kMaxPasswordLength);
        in.readString(password, kMaxPasswordLength);
        passwords.insert(documentId, password);
    }
}

void MessageTransactionEnd::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_TRANSACTION_END);
    auto& out = writer.bundleWriter();
    out.write(transactionId);
    out.write(validate);
    out.write(static_cast<uint32_t>(passwords.size()));
    // Key order, so the same map always gives the same bytes.
    std::vector<QByteArray> keys(passwords.keyBegin(), passwords.keyEnd());
    std::sort(keys.begin(), keys.end());
    for (const QByteArray& key : keys) {
        out.write(key, kMaxPasswordLength);
        out.write(passwords.value(key), kMaxPasswordLength);
    }
}

} // namespace Korrin
