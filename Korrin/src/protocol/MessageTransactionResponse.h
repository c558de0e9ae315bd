#pragma once

#include "protocol/MessageObject.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace Korrin {

// 202: the answer to a committed transaction, and the mapping of a refusal's error type to its code.
class MessageTransactionResponse : public MessageObject
{
public:
    enum Status : int32_t {
        Success = 0,
        Refused = 1,
        Failed = 2,
    };

    enum ErrorCode : int32_t {
        OtherError = 0,
        MismatchingTransactionId = 1,
        NotFound = 2,
        MissingField = 3,
        Duplicate = 4,
        PermissionDenied = 5,
        InvalidArgument = 6,
        LogicError = 7,
    };


    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    // Runs callback. When it throws a standard exception, sets errorCode from the error's type and errorText
    // from its what() and returns false; otherwise returns true and changes nothing. status is never touched.
    bool handleErrors(const std::function<void()>& callback);

    uint64_t transactionId = 0;
    int32_t status = Success;
    QString errorText;
    int32_t errorCode = OtherError;
};

} // namespace Korrin
