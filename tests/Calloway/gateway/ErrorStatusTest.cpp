/*
 * Checks errorStatus, which maps a failure held in an exception_wrapper to a status code and a
 * text. A table pairs each failure with its code and expects the exception's own what() as the
 * text; a value that is no std::exception is checked last.
 */
#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/RestapiError.h"

#include "client/ClientToServerConnection.h"
#include "core/KorrinErrors.h"

#include <gtest/gtest.h>

namespace {

using Calloway::Calloway;

TEST(CallowayErrorStatus, EachFailureTypeHasItsStatusAndKeepsItsText)
{
    using Refused = Korrin::ClientToServerConnection::SubscribeException;
    struct Case {
        const char* name;
        Futures::exception_wrapper failure;
        FxErrorCodeEnum code;
    };
    // std::invalid_argument derives from std::logic_error, so the mapping has to tell it apart
    // from its base: the first is a bad request, the second a server error. The number in a
    // refused subscription picks the status: 2 and 3 give not found, 5 forbidden, 4 and 6 a server
    // error.
    const Case cases[] = {
        {"restapi", ::Calloway::RestapiError(QStringLiteral("Invalid token"), GCI_UNAUTHORIZED), GCI_UNAUTHORIZED},
        {"not found", Korrin::NotFoundError("t"), GCI_NOT_FOUND},
        {"missing field", Korrin::MissingFieldError("t"), GCI_BAD_REQUEST},
        // A duplicate is a bad request, not a conflict.
        {"duplicate", Korrin::DuplicateError("t"), GCI_BAD_REQUEST},
        {"permission", Korrin::PermissionDeniedError("t"), GCI_FORBIDDEN},
        {"blocked", Korrin::UserBlockedError("t"), GCI_FORBIDDEN},
        {"expired password", Korrin::PasswordExpiredError("t"), GCI_FORBIDDEN},
        {"invalid argument", std::invalid_argument("t"), GCI_BAD_REQUEST},
        {"complexity", Korrin::PasswordComplexityError("t"), GCI_BAD_REQUEST},
        {"subscribe no document", Refused("t", 2), GCI_NOT_FOUND},
        {"subscribe archived", Refused("t", 3), GCI_NOT_FOUND},
        {"subscribe server failure", Refused("t", 4), GCI_INTERNAL_SERVER_ERROR},
        {"subscribe denied", Refused("t", 5), GCI_FORBIDDEN},
        {"subscribe refused by operators", Refused("t", 6), GCI_INTERNAL_SERVER_ERROR},
        {"runtime", std::runtime_error("t"), GCI_INTERNAL_SERVER_ERROR},
        {"logic", std::logic_error("t"), GCI_INTERNAL_SERVER_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [code, text] = Calloway::errorStatus(c.failure);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(text, QByteArray(c.failure.get_exception()->what()));
    }
    // An int has no what(), so the text is empty and the code is the internal server error.
    const auto [code, text] = Calloway::errorStatus(Futures::exception_wrapper(std::make_exception_ptr(42)));
    EXPECT_EQ(code, GCI_INTERNAL_SERVER_ERROR);
    EXPECT_TRUE(text.isEmpty());
}

} // namespace
