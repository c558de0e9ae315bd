#include "sync/EncodedTransactionMarks.h"

#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include "brisko/BundleCore.h"

namespace Korrin {

namespace {

QByteArray encode(const MessageObject& message)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    message.write(writer);
    return bundle.bytes();
}

} // namespace

const QByteArray& EncodedTransactionMarks::begin()
{
    static const QByteArray bytes = encode(MessageTransactionBegin(0));
    return bytes;
}

const QByteArray& EncodedTransactionMarks::end()
{
    static const QByteArray bytes = [] {
        MessageTransactionEnd message;
        message.transactionId = 0;
        message.validate = 0;
        return encode(message);
    }();
    return bytes;
}

} // namespace Korrin
