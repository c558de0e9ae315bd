#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>

namespace Korrin {

// 201: closes a transaction. With validate 1 the receiver checks the batch and answers with a transaction
// response; with 0 it applies the batch without an answer. The passwords of password-protected canvases
// travel with it, keyed by the canvas document's id.
class MessageTransactionEnd : public MessageObject
{
public:
    using Passwords = QHash<QByteArray, QString>;

    MessageTransactionEnd() = default;
    MessageTransactionEnd(uint64_t id, int32_t validateFlag, const Passwords& documentPasswords = {})
        : transactionId(id)
        , validate(validateFlag)
        , passwords(documentPasswords)
    {
    }

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint64_t transactionId = 0;
    int32_t validate = 0;
    Passwords passwords;
};

} // namespace Korrin
