#pragma once

#include "accounts/Group.h"
#include "futures/Future.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>

namespace Korrin {

// The account a handshake logs in, with every field the new client connection acts on (rights,
// groups, state); only the password hash and its history stay with the accounts.
struct LoginUser {
    int32_t id = 0;
    QString name;
    QString email;
    QString serverId;
    bool admin = false;
    bool blocked = false;
    bool needEmailConfirmation = false;
    bool approved = true;
    QDateTime created;
    QDateTime lastLogin;
    QList<Group> groups;
};

// A login's result: the user and, for a token login, the stored token's hash text.
struct LoginResult {
    LoginUser user;
    QString tokenHash;
};

// The logins that the server handshake asks of the authentication service. Futures fail with the
// account errors of KorrinErrors.h; the work may run on the account database's thread.
class LoginService {
public:
    virtual ~LoginService();

    virtual Futures::Future<LoginResult> validateToken(const QString& token) = 0;
    virtual Futures::Future<LoginResult> connectAsGuest(const QByteArray& peerAddress) = 0;

    // The built-in user of a server without authentication service: id 2, "Guest", no e-mail.
    static LoginUser internalServerUser();
};

} // namespace Korrin
