/*
 * Maps in two steps: StatusToError turns a back-end status code into an error kind, and httpStatus
 * turns that kind into the number the HTTP reply carries.
 */
#include "restapi_frontend/FrontendError.h"

#include "interop/Format.h"

namespace Gantry {

int FrontendError::httpStatus() const
{
    switch (kind) {
    case Kind::BadRequest: return 400;
    case Kind::Unauthorized: return 401;
    case Kind::Forbidden: return 403;
    case Kind::NotFound: return 404;
    case Kind::MethodNotAllowed: return 405;
    case Kind::Conflict: return 409;
    case Kind::ServiceUnavailable: return 503;
    case Kind::TooManyRequests: return 429;
    case Kind::ObjectGone: return 0;
    case Kind::InternalServerError:
    case Kind::NotImplemented:
    case Kind::Other: break;
    }
    return 500;
}

MaybeError StatusToError(int32_t code, const std::string& message, int32_t retryAfter)
{
    using K = FrontendError::Kind;
    // Tested before the code, so even code 0 with a wait of 5 gives TooManyRequests with
    // retryAfter 5 rather than success.
    if (retryAfter > 0)
        return FrontendError{K::TooManyRequests, Format::formatAndEscape(message), retryAfter};
    K kind;
    switch (code) {
    case 0: return std::nullopt;
    case 1: kind = K::InternalServerError; break;
    case 2: kind = K::NotImplemented; break;
    case 3: kind = K::NotFound; break;
    case 4: kind = K::BadRequest; break;
    case 5: kind = K::Conflict; break;
    case 6: kind = K::Forbidden; break;
    case 7: kind = K::Unauthorized; break;
    case 8: kind = K::ServiceUnavailable; break;
    // A code outside 0 to 8 drops the caller's message for a fixed text, but still counts as an
    // error.
    default: return FrontendError{K::InternalServerError, Format::formatAndEscape("Unknown API Status")};
    }
    return FrontendError{kind, Format::formatAndEscape(message)};
}

} // namespace Gantry
