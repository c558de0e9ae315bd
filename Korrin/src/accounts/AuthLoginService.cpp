#include "accounts/AuthLoginService.h"

#include "accounts/AuthHandler.h"

namespace Korrin {

AuthLoginService::AuthLoginService(std::shared_ptr<AuthHandler> handler) : m_handler(std::move(handler)) {}

AuthLoginService::~AuthLoginService() = default;

LoginUser AuthLoginService::loginUser(const User& user)
{
    LoginUser login;
    login.id = user.id;
    login.name = user.fullName;
    login.email = user.email;
    login.serverId = user.serverId;
    login.admin = user.admin;
    login.blocked = user.blocked;
    login.needEmailConfirmation = user.needEmailConfirmation;
    login.approved = user.approved;
    login.created = user.created;
    login.lastLogin = user.lastLogin;
    login.groups = user.groups;
    return login;
}

Futures::Future<LoginResult> AuthLoginService::validateToken(const QString& token)
{
    return m_handler->validateToken(token).thenValue([](UserAndToken found) {
        return LoginResult{loginUser(found.user), found.token.tokenHash.text()};
    });
}

Futures::Future<LoginResult> AuthLoginService::connectAsGuest(const QByteArray& peerAddress)
{
    return m_handler->connectAsGuest(peerAddress).thenValue([](User guest) {
        return LoginResult{loginUser(guest), QString()};
    });
}

} // namespace Korrin
