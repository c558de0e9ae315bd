// The users model's forced password reset: an administrator clears a user's password, signs the
// user out and has a fresh reset link mailed, step after step, each with its own effect.

#include "Calloway/models/UsersModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/models/ForcedPasswordResetResult.h"

#include "accounts/AuthHandler.h"
#include "accounts/AuthRecords.h"
#include "accounts/UserToken.h"
#include "ferrow/Trace.h"

#include <vector>

namespace Calloway {

namespace {

const AccountFailureCodes kForcedResetFailures =
    AccountFailureCodes().permissionAs(GCI_FORBIDDEN).notFoundAs(GCI_NOT_FOUND);

} // namespace

void UsersModel::forcePasswordReset(const Request& request, int userId)
{
    const int id = request.requestId;
    if (Futures::exception_wrapper refused = Korrin::AuthHandler::adminError(m_user)) {
        answerAccountFailure(m_client, id, refused, kForcedResetFailures);
        return;
    }
    auto self = shared_from_this();
    const Korrin::ActingUser acting = actingUserOf(m_user, request);
    const QByteArray remoteAddr = request.remoteAddr;
    m_auth->findUserById(userId, m_user)
        .via(m_client.mainThreadExecutor())
        .thenValue([self, userId, acting, use = holdModelUse(self)](const Korrin::User& target) {
            // A reset whose link the core would refuse leaves the password and the sessions as they
            // were. No link is made for a blocked user, but the same accounts are refused.
            if (Futures::exception_wrapper error = self->m_auth->passwordResetError(target))
                error.throw_exception();
            return self->m_auth->forcePasswordReset(userId, acting);
        })
        .thenValue([self, acting, use = holdModelUse(self)](const Korrin::User& reset) {
            // Signing out: a failure is reported, not fatal.
            return self->m_auth->deleteTokens(reset.id, acting, Korrin::TokenFlag::ValidLoginToken)
                .thenTry([reset](Futures::Try<int> removed) {
                    ForcedPasswordResetResult result(reset);
                    if (removed.hasException())
                        result.tokenDeleteError = QString::fromStdString(removed.exception().what());
                    else
                        result.removedLoginTokenCount = removed.value();
                    return result;
                });
        })
        .thenValue([self, acting, use = holdModelUse(self)](ForcedPasswordResetResult result) {
            const int target = result.user.id;
            return self->m_auth
                ->listTokens(target, acting.user,
                            Korrin::TokenFlags(Korrin::TokenFlag::ApiToken) | Korrin::TokenFlag::ValidLoginToken)
                .thenValue([result](const std::vector<Korrin::UserToken>& tokens) mutable {
                    for (const Korrin::UserToken& token : tokens)
                        ++(token.validUntil.isNull() ? result.remainingAccessTokenCount : result.remainingLoginTokenCount);
                    return result;
                });
        })
        .thenValue([self, acting, use = holdModelUse(self)](ForcedPasswordResetResult result) {
            const int target = result.user.id;
            return self->m_auth->deletePasswordResetTokens(target, acting).thenValue([result](Futures::Unit) {
                return result;
            });
        })
        .thenValue([self, remoteAddr, use = holdModelUse(self)](ForcedPasswordResetResult result) {
            if (result.user.blocked) {
                result.emailSendError = QStringLiteral("User is blocked. Email to reset password was not sent.");
                return Futures::makeFuture(std::move(result));
            }
            // The password is cleared by now, so a failure of the link, its token included, is
            // reported with what was done instead of failing the request.
            const QString email = result.user.email;
            return self->mailPasswordResetLink(email, remoteAddr)
                .thenTry([result, email](Futures::Try<Futures::Unit> sent) mutable {
                    if (sent.hasException()) {
                        const QString text = QStringLiteral("Failed to send reset email to %1").arg(email);
                        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "%s during forced password reset: %s",
                                                text.toUtf8().constData(), sent.exception().what().c_str());
                        result.emailSendError = text;
                    }
                    return result;
                });
        })
        .thenValue([self, id, use = holdModelUse(self)](const ForcedPasswordResetResult& result) {
            self->m_client.sendJson(id, result.toJson());
        })
        .thenError([self, id, use = holdModelUse(self)](Futures::exception_wrapper&& failure) {
            answerAccountFailure(self->m_client, id, failure, kForcedResetFailures);
        });
}

} // namespace Calloway
