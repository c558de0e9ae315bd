/*
 * Turns a back-end answer into reply text or an error for the caller. Data is written and flushed,
 * a status becomes its error, and the remaining kinds become an internal error that names their
 * type.
 */
#include "restapi_frontend/RequestHandler.h"

#include "interop/Format.h"

namespace Gantry {

std::string answerTypeName(const Answer& answer)
{
    switch (answer.kind) {
    case Answer::Kind::Data: return "string";
    case Answer::Kind::Status: return "interop.Status";
    case Answer::Kind::Shutdown: return "interop.shutdown";
    case Answer::Kind::Overflow: return "interop.overflow";
    }
    // Reached just for a value outside the enumeration.
    return "unknown";
}

ProcessResult RequestHandler::ProcessApiResponse(const Answer& answer, ResponseWriter& w, const HttpRequest&)
{
    switch (answer.kind) {
    case Answer::Kind::Data:
        // A lent text takes precedence, and data is then not looked at.
        if (answer.lent)
            w.write(answer.lent);
        else
            w.write(answer.data);
        w.write("\n");
        return {true, std::nullopt};
    case Answer::Kind::Status:
        return {false, StatusToError(answer.status.Code, answer.status.Message, answer.status.RetryAfter)};
    // Shutdown and Overflow end here, as no reply text exists for them.
    default:
        return {false, FrontendError{FrontendError::Kind::InternalServerError,
                                     Format::formatAndEscape("Unknown API response type: %T",
                                                             {FormatArg::typed(answerTypeName(answer), "")})}};
    }
}

} // namespace Gantry
