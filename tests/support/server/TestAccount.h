#pragma once

#include <QString>

namespace Korrin {
class KorrinServer;
}

namespace TestSupport {

// A user of a running server and the login token its clients connect with. Main thread.
struct TestAccount
{
    int id = 0;
    QString token;

    // Creates the user (an administrator when admin) with that e-mail and password and logs it in.
    static TestAccount create(Korrin::KorrinServer& server, const QString& fullName, const QString& email,
                              const QString& password, bool admin);
    // A new login token of the user; empty when the login fails.
    static QString login(Korrin::KorrinServer& server, const QString& email, const QString& password);
};

} // namespace TestSupport
