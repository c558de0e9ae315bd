// The users model's requests that need no login: e-mail confirmation and the three steps of a
// password reset. Tokens pass through to the account service and the mail only; none is logged.

#include "Calloway/models/UsersModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/RestapiError.h"

#include "accounts/AuthHandler.h"
#include "accounts/AuthRecords.h"
#include "accounts/EmailSender.h"
#include "ferrow/Trace.h"
#include "server/KorrinServer.h"

#include <stdexcept>

namespace Calloway {

namespace {

const AccountFailureCodes kResetFailures = AccountFailureCodes().passwordRulesAs(GCI_FORBIDDEN).otherAs(GCI_NOT_FOUND);

// The text of a required parameter, or none once the request has been answered 4.
std::optional<QString> required(ModelHost& client, int requestId, const QVariantMap& parameters, const QString& name)
{
    if (!parameters.contains(name)) {
        client.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("%1 parameter is missing").arg(name));
        return std::nullopt;
    }
    return parameters.value(name).toString();
}

} // namespace

void UsersModel::confirmEmail(const Request& request, const QVariantMap& parameters)
{
    const int id = request.requestId;
    const std::optional<QString> token = required(m_client, id, parameters, QStringLiteral("token"));
    if (!token)
        return;
    ModelHost* client = &m_client;
    m_auth->confirmEmail(*token, request.remoteAddr)
        .thenValue([client, id, use = holdModelUse(shared_from_this())](const Korrin::User&) { client->sendOkStatus(id); })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            client->sendErrorStatus(id, GCI_FORBIDDEN, QString::fromStdString(failure.what()));
        });
}

void UsersModel::createResetToken(const Request& request, const QVariantMap& parameters)
{
    const int id = request.requestId;
    const std::optional<QString> email = required(m_client, id, parameters, QStringLiteral("email"));
    if (!email)
        return;
    auto self = shared_from_this();
    mailPasswordResetLink(*email, request.remoteAddr)
        .thenTry([self, id, email = *email, use = holdModelUse(self)](Futures::Try<Futures::Unit> done) {
            if (done.hasException())
                Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "createResetToken %s: %s",
                                        email.toUtf8().constData(), done.exception().what().c_str());
            self->m_client.sendOkStatus(id);
        });
}

Futures::Future<Futures::Unit> UsersModel::mailPasswordResetLink(const QString& email, const QByteArray& remoteAddr)
{
    auto self = shared_from_this();
    return m_auth->createPasswordResetToken(email, remoteAddr)
        .via(m_client.mainThreadExecutor())
        .thenValue([self, use = holdModelUse(self)](const Korrin::UserAndPasswordResetToken& issued) {
            return self->sendAccountMail([&](Korrin::EmailSender& sender) {
                return sender.sendPasswordResetMessage(issued.user, issued.resetToken);
            });
        });
}

void UsersModel::validateResetToken(int requestId, const QVariantMap& parameters)
{
    const std::optional<QString> token = required(m_client, requestId, parameters, QStringLiteral("token"));
    if (!token)
        return;
    ModelHost* client = &m_client;
    m_auth->validatePasswordResetToken(*token)
        .thenValue([client, requestId, use = holdModelUse(shared_from_this())](Futures::Unit) {
            client->sendOkStatus(requestId);
        })
        .thenError([client, requestId, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            client->sendErrorStatus(requestId, GCI_NOT_FOUND, QString::fromStdString(failure.what()));
        });
}

void UsersModel::reset(const Request& request, const QVariantMap& parameters)
{
    const int id = request.requestId;
    const std::optional<QString> token = required(m_client, id, parameters, QStringLiteral("token"));
    if (!token)
        return;
    const std::optional<QString> password = required(m_client, id, parameters, QStringLiteral("password"));
    if (!password)
        return;
    ModelHost* client = &m_client;
    m_auth->resetPassword(*token, *password, request.remoteAddr)
        .thenValue([client, id, use = holdModelUse(shared_from_this())](Futures::Unit) { client->sendOkStatus(id); })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kResetFailures);
        });
}

} // namespace Calloway
