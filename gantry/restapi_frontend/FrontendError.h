#pragma once

#include <optional>
#include <string>

namespace Gantry {

// An error of a request. The front end's own kinds carry the JSON message object as their text;
// Other carries a plain text (a failed read, a failed staging file) and is answered with 500.
struct FrontendError
{
    enum class Kind {
        BadRequest,
        Unauthorized,
        Forbidden,
        NotFound,
        MethodNotAllowed,
        Conflict,
        InternalServerError,
        NotImplemented,
        ServiceUnavailable,
        TooManyRequests, // answered with retryAfter in Retry-After
        ObjectGone, // the reply ends with what was already written
        Other
    };

    Kind kind = Kind::Other;
    std::string text;
    int retryAfter = 0; // seconds

    // The HTTP status of the reply; 0 for ObjectGone.
    int httpStatus() const;
};

using MaybeError = std::optional<FrontendError>;

// The error of a back-end status; none for success (code 0). With a wait (seconds) above 0, whatever
// the code, a refusal for now.
MaybeError StatusToError(int32_t code, const std::string& message, int32_t retryAfter = 0);

} // namespace Gantry
