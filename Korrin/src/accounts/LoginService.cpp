/*
 * Supplies the fixed guest account; its unset fields keep the struct's defaults.
 */
#include "accounts/LoginService.h"

namespace Korrin {

LoginService::~LoginService() = default;

LoginUser LoginService::internalServerUser()
{
    LoginUser user;
    user.id = 2;
    user.name = QStringLiteral("Guest");
    return user;
}

} // namespace Korrin
