/*
 * Creates a user through the server's user manager, then logs it in with the same e-mail and
 * password, so the account carries both the id and a token. Each server call returns a future that
 * is polled until ready and then emptied.
 */
#include "support/server/TestAccount.h"

#include "support/WaitFor.h"

#include "accounts/AuthHandler.h"
#include "accounts/ServerDocumentPassword.h"
#include "accounts/UserManager.h"
#include "server/KorrinServer.h"

namespace TestSupport {

namespace {

template <typename T>
T await(Futures::Future<T>&& future)
{
    waitFor([&] { return future.isReady(); });
    return std::move(future).get();
}

} // namespace

TestAccount TestAccount::create(Korrin::KorrinServer& server, const QString& fullName, const QString& email,
                                const QString& password, bool admin)
{
    Korrin::UserFields fields;
    fields.fullName = fullName;
    fields.email = email;
    Korrin::ServerDocumentPassword stored;
    stored.setPassword(password);
    fields.password = stored;
    fields.admin = admin;
    TestAccount account;
    account.id = await(server.userManager()->createUser(fields)).id;
    // Needs the user to exist already, which is why createUser is awaited on the line above and
    // not left pending.
    account.token = login(server, email, password);
    return account;
}

QString TestAccount::login(Korrin::KorrinServer& server, const QString& email, const QString& password)
{
    return await(server.authHandler()->loginWithPassword(email, password, "127.0.0.1", {})).plainToken;
}

} // namespace TestSupport
