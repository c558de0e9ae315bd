/*
 * Carries the outcome of a transaction and turns exceptions into error codes. read and write must
 * keep the same field order, as nothing in the bundle names the fields.
 */
#include "protocol/MessageTransactionResponse.h"

#include "protocol/MessageFieldLimits.h"
#include "core/KorrinErrors.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

#include <stdexcept>

namespace Korrin {

void MessageTransactionResponse::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    transactionId = in.readUInt64();
    status = in.readInt32();
    in.readString(errorText, kMaxMessageTextLength);
    errorCode = in.readInt32();
}

void MessageTransactionResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_TRANSACTION_RESPONSE);
    auto& out = writer.bundleWriter();
    out.write(transactionId);
    out.write(status);
    out.writeTruncated(errorText, kMaxMessageTextLength);
    out.write(errorCode);
}

// An exception not derived from std::exception passes through to the caller. OtherError is 0, the
// same as the field's default, so only the return value tells a failure from a success.
bool MessageTransactionResponse::handleErrors(const std::function<void()>& callback)
{
    // Tested in this order, so a derived error maps by its first listed ancestor.
    const auto fail = [this](ErrorCode code, const std::exception& error) {
        errorCode = code;
        errorText = QString::fromUtf8(error.what());
        return false;
    };
    try {
        callback();
        return true;
    } catch (const NotFoundError& error) {
        return fail(NotFound, error);
    } catch (const MissingFieldError& error) {
        return fail(MissingField, error);
    } catch (const DuplicateError& error) {
        return fail(Duplicate, error);
    } catch (const PermissionDeniedError& error) {
        return fail(PermissionDenied, error);
    } catch (const std::invalid_argument& error) {
        // Must stay ahead of std::logic_error, its base class, which would otherwise catch it. A
        // std::out_of_range gives LogicError, a plain std::runtime_error OtherError.
        return fail(InvalidArgument, error);
    } catch (const std::logic_error& error) {
        return fail(LogicError, error);
    } catch (const std::exception& error) {
        return fail(OtherError, error);
    }
}

} // namespace Korrin
