#pragma once

#include "accounts/LoginService.h"

#include <memory>

namespace Korrin {

class AuthHandler;
struct User;

// The server handshake's logins answered by the authentication handler: a presented token is
// validated, a client without one logs in as the guest.
class AuthLoginService : public LoginService {
public:
    explicit AuthLoginService(std::shared_ptr<AuthHandler> handler);
    ~AuthLoginService() override;

    Futures::Future<LoginResult> validateToken(const QString& token) override;
    Futures::Future<LoginResult> connectAsGuest(const QByteArray& peerAddress) override;

    const std::shared_ptr<AuthHandler>& handler() const { return m_handler; }

    static LoginUser loginUser(const User& user);

private:
    std::shared_ptr<AuthHandler> m_handler;
};

} // namespace Korrin
