// The REST API's own session operations: password and token login, SAML login and logout. Each
// answers once, from the thread on which the account services complete their futures.

#include "Calloway/gateway/Calloway.h"

#include "Calloway/rest/JsonSerializeHelpers.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "accounts/UserFields.h"
#include "accounts/UserManager.h"
#include "core/KorrinErrors.h"
#include "server/KorrinServer.h"

#include "ferrow/Trace.h"

#include <optional>

namespace Calloway {

namespace {

QString textOf(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

Korrin::LoginFlags loginFlags(const QVariantMap& params)
{
    Korrin::LoginFlags flags;
    flags.setFlag(Korrin::LoginFlag::Remember, params.value(QStringLiteral("remember")).toBool());
    return flags;
}

// The reply of a successful login: the new token and the user.
auto answerLogin(Calloway* gateway, int requestId)
{
    return [gateway, requestId](const Korrin::UserAndPlainToken& login) {
        gateway->sendJson(requestId, serializeUserAndToken(login));
    };
}

// The reply of a failure: the status with the exception's text.
auto answerStatus(Calloway* gateway, int requestId, FxErrorCodeEnum code)
{
    return [gateway, requestId, code](const std::exception& error) {
        gateway->sendErrorStatus(requestId, code, textOf(error));
    };
}

// Writes the request line of a session operation and decodes its body (an empty body is an empty
// map); a body that does not decode is answered 4 "Invalid JSON" and gives nothing.
std::optional<QVariantMap> sessionParameters(Calloway* gateway, const char* operation, int requestId,
                                             const QString& params)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "Calloway::%s # requestId: %d", operation, requestId);
    QVariantMap map;
    if (!Calloway::jsonToVariantMap(params, map)) {
        gateway->sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Invalid JSON"));
        return std::nullopt;
    }
    return map;
}

// The map holds the required keys and nothing else, or those and "remember".
bool hasShape(const QVariantMap& params, std::initializer_list<const char*> required)
{
    for (const char* key : required)
        if (!params.contains(QLatin1String(key)))
            return false;
    const int count = int(required.size());
    return params.size() == count || (params.size() == count + 1 && params.contains(QStringLiteral("remember")));
}

} // namespace

void Calloway::login(Request request, QString params)
{
    if (const auto map = sessionParameters(this, "login", request.requestId, params))
        login(request, *map);
}

void Calloway::login(const Request& request, const QVariantMap& params)
{
    if (hasShape(params, {"email", "password"})) {
        const QString email = params.value(QStringLiteral("email")).toString();
        if (email.isEmpty()) {
            sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QStringLiteral("Empty email"));
            return;
        }
        const QString password = params.value(QStringLiteral("password")).toString();
        if (password.isEmpty()) {
            sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QStringLiteral("Empty password"));
            return;
        }
        loginWithPassword(request.requestId, request.remoteAddr, email, password, loginFlags(params));
        return;
    }
    if (hasShape(params, {"token"})) {
        const QString token = params.value(QStringLiteral("token")).toString();
        if (token.isEmpty()) {
            sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QStringLiteral("Empty token"));
            return;
        }
        loginWithToken(request, token, loginFlags(params));
        return;
    }
    sendErrorStatus(request.requestId, GCI_BAD_REQUEST,
                    QStringLiteral("Login request must have either email and password or token"));
}

void Calloway::loginWithPassword(int requestId, const QByteArray& remoteAddr, const QString& email,
                                 const QString& password, Korrin::LoginFlags flags)
{
    const LoginThrottle::Admission admission = m_loginThrottle.admit(email, remoteAddr);
    if (!admission.attempt) {
        sendRetryLater(requestId, std::chrono::ceil<std::chrono::seconds>(admission.retryAfter),
                       QStringLiteral("Too many login attempts; try again later"));
        return;
    }
    checkPassword(requestId, *admission.attempt, remoteAddr, email, password, flags);
}

void Calloway::checkPassword(int requestId, const LoginThrottle::Attempt& attempt, const QByteArray& remoteAddr,
                             const QString& email, const QString& password, Korrin::LoginFlags flags)
{
    using Outcome = LoginThrottle::Outcome;
    // Every outcome ends the attempt's check once; a wrong password and an unknown address count alike.
    const auto ended = [this, attempt, requestId](Outcome outcome, FxErrorCodeEnum code) {
        return [this, attempt, requestId, outcome, code](const std::exception& error) {
            m_loginThrottle.finish(attempt, outcome);
            answerStatus(this, requestId, code)(error);
        };
    };
    m_server.authHandler()
        ->loginWithPassword(email, password, remoteAddr, flags)
        .thenValue([this, attempt, answer = answerLogin(this, requestId)](const Korrin::UserAndPlainToken& login) {
            m_loginThrottle.finish(attempt, Outcome::SignedIn);
            answer(login);
        })
        .thenError(Futures::tag_t<Korrin::PasswordExpiredError>{}, ended(Outcome::Other, GCI_FORBIDDEN))
        .thenError(Futures::tag_t<Korrin::NotFoundError>{}, ended(Outcome::Refused, GCI_UNAUTHORIZED))
        .thenError(Futures::tag_t<Korrin::PermissionDeniedError>{}, ended(Outcome::Refused, GCI_UNAUTHORIZED))
        .thenError(Futures::tag_t<std::exception>{}, ended(Outcome::Other, GCI_INTERNAL_SERVER_ERROR));
}

void Calloway::loginWithToken(const Request& request, const QString& token, Korrin::LoginFlags flags)
{
    const int requestId = request.requestId;
    m_server.authHandler()
        ->loginWithToken(token, request.remoteAddr, flags)
        .thenValue(answerLogin(this, requestId))
        .thenError(Futures::tag_t<Korrin::NotFoundError>{}, answerStatus(this, requestId, GCI_UNAUTHORIZED))
        .thenError(Futures::tag_t<std::exception>{}, answerStatus(this, requestId, GCI_INTERNAL_SERVER_ERROR));
}

void Calloway::samlLogin(Request request, QString params)
{
    if (const auto map = sessionParameters(this, "samlLogin", request.requestId, params))
        samlLogin(request, *map);
}

void Calloway::samlLogin(const Request& request, const QVariantMap& params)
{
    if (!hasShape(params, {"email"})) {
        sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                        QStringLiteral("Unexpected parameters to the SAML login"));
        return;
    }
    const QString email = params.value(QStringLiteral("email")).toString();
    if (email.isEmpty()) {
        sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR, QStringLiteral("Empty email in SAML login"));
        return;
    }
    SamlLogin saml{request.requestId, request.remoteAddr, email, loginFlags(params)};
    Korrin::UserManager* users = m_server.userManager();
    users->findUserByEmail(email)
        .thenValue([this, saml](const Korrin::User& user) { samlLoginUser(saml, user); })
        .thenError(Futures::tag_t<Korrin::NotFoundError>{},
                   [this, saml](const Korrin::NotFoundError&) { samlCreateUser(saml); })
        .thenError(Futures::tag_t<std::exception>{}, answerStatus(this, saml.requestId, GCI_INTERNAL_SERVER_ERROR));
}

void Calloway::samlCreateUser(const SamlLogin& saml)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "SAML User %s not found, creating new one",
                            saml.email.toUtf8().constData());
    Korrin::UserFields fields;
    fields.fullName = saml.email;
    fields.email = saml.email;
    fields.admin = false;
    fields.blocked = false;
    Korrin::UserManager* users = m_server.userManager();
    users->createUser(fields)
        .thenValue([this, saml](const Korrin::User& user) { samlLoginUser(saml, user); })
        .thenError(Futures::tag_t<Korrin::DuplicateError>{},
                   [this, saml, users](const Korrin::DuplicateError& duplicate) {
                       // A racing login of the same address created the account first: log that one in.
                       const QString refusal = textOf(duplicate);
                       users->findUserByEmail(saml.email)
                           .thenValue([this, saml](const Korrin::User& user) { samlLoginUser(saml, user); })
                           .thenError(Futures::tag_t<std::exception>{}, [this, saml, refusal](const std::exception&) {
                               sendErrorStatus(saml.requestId, GCI_INTERNAL_SERVER_ERROR, refusal);
                           });
                   })
        .thenError(Futures::tag_t<std::exception>{}, answerStatus(this, saml.requestId, GCI_INTERNAL_SERVER_ERROR));
}

void Calloway::samlLoginUser(const SamlLogin& saml, const Korrin::User& user)
{
    const int requestId = saml.requestId;
    m_server.authHandler()
        ->loginSamlUser(user.email, saml.remoteAddr, saml.flags)
        .thenValue(answerLogin(this, requestId))
        .thenError(Futures::tag_t<Korrin::PermissionDeniedError>{}, answerStatus(this, requestId, GCI_FORBIDDEN))
        .thenError(Futures::tag_t<std::exception>{}, answerStatus(this, requestId, GCI_INTERNAL_SERVER_ERROR));
}

void Calloway::logout(Request request, QString params)
{
    if (const auto map = sessionParameters(this, "logout", request.requestId, params))
        logout(request, *map);
}

void Calloway::logout(const Request& request, const QVariantMap& params)
{
    const QString ownToken = QString::fromUtf8(request.authToken);
    QString revoked = ownToken;
    const auto named = params.constFind(QStringLiteral("token"));
    if (named != params.constEnd()) {
        revoked = named->toString();
        if (revoked.isEmpty()) {
            sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QStringLiteral("Empty token"));
            return;
        }
    }
    const int requestId = request.requestId;
    const QByteArray remoteAddr = request.remoteAddr;
    std::shared_ptr<Korrin::AuthHandler> auth = m_server.authHandler();
    auth->validateToken(ownToken)
        .thenValue([auth, revoked, remoteAddr](const Korrin::UserAndToken& caller) {
            return auth->logout(revoked, Korrin::ActingUser{caller.user, remoteAddr, {}});
        })
        .thenValue([this, requestId](Futures::Unit) { sendOkStatus(requestId); })
        .thenError(Futures::tag_t<Korrin::PermissionDeniedError>{}, answerStatus(this, requestId, GCI_FORBIDDEN))
        .thenError(Futures::tag_t<std::exception>{}, answerStatus(this, requestId, GCI_INTERNAL_SERVER_ERROR));
}

} // namespace Calloway
