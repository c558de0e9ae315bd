#pragma once

#include "accounts/LoginService.h"

#include "futures/Executor.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>

namespace TestSupport {

// A login service for handshake tests and the load program: guests log in as user 100; tokens are
// answered by the test's function. With an executor the answers are made there, as the account
// database's thread would.
class ScriptedLoginService : public Korrin::LoginService {
public:
    using TokenAnswer = std::function<Korrin::LoginResult(const QString& token)>;

    explicit ScriptedLoginService(Futures::Executor* executor = nullptr) : m_executor(executor) {}

    void setTokenAnswer(TokenAnswer answer) { m_tokenAnswer = std::move(answer); }
    // A guest login that fails with this error (thrown inside the answer).
    void setGuestAnswer(std::function<Korrin::LoginResult(const QByteArray& peer)> answer)
    {
        m_guestAnswer = std::move(answer);
    }

    Futures::Future<Korrin::LoginResult> validateToken(const QString& token) override;
    Futures::Future<Korrin::LoginResult> connectAsGuest(const QByteArray& peerAddress) override;

    static Korrin::LoginUser guestUser();
    int guestLogins() const { return m_guestLogins.load(); }
    QByteArray lastGuestPeer() const { return m_lastGuestPeer; }

private:
    Futures::Future<Korrin::LoginResult> answer(std::function<Korrin::LoginResult()> work);

    Futures::Executor* m_executor;
    TokenAnswer m_tokenAnswer;
    std::function<Korrin::LoginResult(const QByteArray&)> m_guestAnswer;
    std::atomic<int> m_guestLogins{0};
    QByteArray m_lastGuestPeer;
};

} // namespace TestSupport
