#include "sync/EncodedTransactionMarks.h"

#include "sync/EncodedMessage.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"

namespace Korrin {

const QByteArray& EncodedTransactionMarks::begin()
{
    static const QByteArray bytes = EncodedMessage::of(MessageTransactionBegin(0));
    return bytes;
}

const QByteArray& EncodedTransactionMarks::end()
{
    static const QByteArray bytes = [] {
        MessageTransactionEnd message;
        message.transactionId = 0;
        message.validate = 0;
        return EncodedMessage::of(message);
    }();
    return bytes;
}

} // namespace Korrin
