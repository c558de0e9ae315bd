#pragma once

#include <QString>

namespace Korrin {

// How a user logged in, as the authentication service hands it to the audit log.
enum class LoginMethod : int { Guest = 0, Password = 1, Token = 2, Saml = 3 };

// "guest", "password", "token", "saml"; a null text for any other value.
QString toString(LoginMethod method);

} // namespace Korrin
