/*
 * Answers logins through functions set by the test, or with built-in defaults. Both login calls
 * wrap their work in a lambda and pass it to answer, which runs it on the executor or at once in
 * the caller's thread.
 */
#include "support/server/ScriptedLoginService.h"

#include "core/KorrinErrors.h"

#include "futures/Future.h"

namespace TestSupport {

Korrin::LoginUser ScriptedLoginService::guestUser()
{
    Korrin::LoginUser user;
    user.id = 100;
    user.name = QStringLiteral("Guest");
    return user;
}

Futures::Future<Korrin::LoginResult> ScriptedLoginService::answer(std::function<Korrin::LoginResult()> work)
{
    if (m_executor)
        return Futures::via(m_executor, std::move(work));
    try {
        // Without an executor the future is ready on return, and a thrown error becomes a failed
        // future instead of reaching the caller.
        return Futures::makeFuture(work());
    } catch (...) {
        return Futures::makeFuture<Korrin::LoginResult>(Futures::exception_wrapper(std::current_exception()));
    }
}

Futures::Future<Korrin::LoginResult> ScriptedLoginService::validateToken(const QString& token)
{
    // The work holds its own copy, so a later setTokenAnswer does not change an answer still
    // queued on the executor.
    TokenAnswer tokenAnswer = m_tokenAnswer;
    return answer([tokenAnswer, token] {
        if (!tokenAnswer)
            throw Korrin::PermissionDeniedError("Invalid token");
        return tokenAnswer(token);
    });
}

Futures::Future<Korrin::LoginResult> ScriptedLoginService::connectAsGuest(const QByteArray& peerAddress)
{
    // Counted at the call, so logins that fail later count too.
    ++m_guestLogins;
    m_lastGuestPeer = peerAddress;
    auto guestAnswer = m_guestAnswer;
    return answer([guestAnswer, peerAddress] {
        if (guestAnswer)
            return guestAnswer(peerAddress);
        return Korrin::LoginResult{guestUser(), QString()};
    });
}

} // namespace TestSupport
