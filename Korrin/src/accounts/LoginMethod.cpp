/*
 * Turns a login method's number into its log text by table index, checking the range before the
 * lookup.
 */
#include "accounts/LoginMethod.h"

#include <array>

namespace Korrin {

QString toString(LoginMethod method)
{
    constexpr std::array<const char*, 4> names{"guest", "password", "token", "saml"};
    const int value = int(method);
    return value >= 0 && value < int(names.size()) ? QString::fromLatin1(names[size_t(value)]) : QString();
}

} // namespace Korrin
