#pragma once

#include "accounts/ServerDocumentPassword.h"

#include <QString>

#include <optional>

namespace Korrin {

// The fields of a user that a create or an update writes; an absent field is left alone.
struct UserFields {
    std::optional<QString> fullName;
    std::optional<QString> email;
    std::optional<ServerDocumentPassword> password;
    std::optional<bool> admin;
    std::optional<bool> blocked;
    std::optional<bool> needEmailConfirmation;
    std::optional<bool> approved;
};

} // namespace Korrin
