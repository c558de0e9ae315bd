// The users model's creation requests: the dispatch by action, account creation by an
// administrator and sign-up with a password.

#include "Calloway/models/UsersModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonSerializeHelpers.h"
#include "Calloway/rest/RestapiError.h"

#include "accounts/AuthHandler.h"
#include "accounts/AuthRecords.h"
#include "accounts/EmailSender.h"
#include "accounts/UserAndEmailConfirmToken.h"
#include "accounts/UserManager.h"
#include "config/Settings.h"
#include "server/KorrinServer.h"

#include "ferrow/ThreadAffinity.h"

#include <stdexcept>
#include <utility>

namespace Calloway {

namespace {

// Building the fields: a refused password 6, a malformed flag its own 4, anything else (a failed
// hash, say) 1, so that no such failure leaves the request unanswered.
const AccountFailureCodes kFieldFailures = AccountFailureCodes().withOwnStatus().passwordRulesAs(GCI_FORBIDDEN);
// The account service's answers to a creation: a refusal 7, anything else 4 with its text.
const AccountFailureCodes kCreationFailures = AccountFailureCodes().permissionAs(GCI_UNAUTHORIZED).otherAs(GCI_BAD_REQUEST);

} // namespace

// Two refusals share one status but differ in text. An action that is absent or unknown parses to
// NoAction and gets "Unknown action". A known action with no case here, such as "block" parsed to
// Block, falls to the default. A new creation action therefore needs both an entry in
// parseAction's table and a case here.
void UsersModel::createDocument(const Request& request, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int id = request.requestId;
    switch (parseAction(parameters)) {
    case CreateUser:
        createUser(request, parameters);
        return;
    case RegisterUser:
        registerUser(request, parameters);
        return;
    case ConfirmEmail:
        confirmEmail(request, parameters);
        return;
    case CreateResetToken:
        createResetToken(request, parameters);
        return;
    case ValidateResetToken:
        validateResetToken(id, parameters);
        return;
    case ResetUserPassword:
        reset(request, parameters);
        return;
    case NoAction:
        m_client.sendErrorStatus(id, GCI_INTERNAL_SERVER_ERROR, QStringLiteral("Unknown action"));
        return;
    default:
        m_client.sendErrorStatus(id, GCI_INTERNAL_SERVER_ERROR,
                                 QStringLiteral("Unsupported action for createDocument method"));
        return;
    }
}

// Runs in up to three asynchronous steps: the fields are built, a pending sign-up of the address
// is looked up, and the account is then updated or created. Whichever step ends the chain sends
// the one answer.
void UsersModel::createUser(const Request& request, const QVariantMap& parameters)
{
    const int id = request.requestId;
    // Checked before toUserFields, so a refused request costs no password hashing.
    if (!m_user.admin) {
        m_client.sendErrorStatus(id, GCI_FORBIDDEN, QStringLiteral("Unprivileged users have to use register endpoint"));
        return;
    }
    // Hashing and lookups finish after this method has returned. The continuations hold this
    // pointer so that the model outlives them, which requires the model to be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    // There is no account yet, hence no user id. A password sent without an e-mail address then
    // has nothing to be checked against and fails inside toUserFields, so that request is answered
    // 6 and does not reach the "Email is missing" test below.
    toUserFields(parameters, std::nullopt)
        .via(m_client.mainThreadExecutor())
        .thenValue([self, request, use = holdModelUse(self)](Korrin::UserFields fields) {
            if (!fields.email) {
                self->m_client.sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QStringLiteral("Email is missing"));
                return;
            }
            if (!fields.fullName) {
                self->m_client.sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QStringLiteral("Name is missing"));
                return;
            }
            // An account made by an administrator never waits for its address to be confirmed.
            fields.needEmailConfirmation = false;
            // Copied out because fields is moved into the continuation of the very lookup that
            // needs the address.
            const QString email = *fields.email;
            // This inner chain is not returned, so the outer error handler covers only the
            // building of the fields. The lookup's own failure is taken by thenTry as "no pending
            // sign-up", and the two methods called from there answer their own failures.
            self->m_users->findNotConfirmedUser(email)
                .via(self->m_client.mainThreadExecutor())
                .thenTry([self, request, fields = std::move(fields),
                          use = holdModelUse(self)](Futures::Try<Korrin::User> pending) mutable {
                    if (pending.hasValue())
                        self->updateUnconfirmedUser(request, pending.value().id, std::move(fields));
                    else
                        self->createNewUser(request, std::move(fields));
                });
        })
        .thenError([self, id, use = holdModelUse(self)](Futures::exception_wrapper&& failure) {
            answerAccountFailure(self->m_client, id, failure, kFieldFailures);
        });
}

void UsersModel::updateUnconfirmedUser(const Request& request, int userId, Korrin::UserFields fields)
{
    // Overrides an "approved" flag from the parameters: even with "approved" sent as false, the
    // account taken over ends up approved.
    fields.approved = true;
    // The pending sign-up's password was chosen by whoever signed up, who need not own the address:
    // without a password of the administrator's, the account gets none and its owner a reset link.
    if (!fields.password)
        fields.password = Korrin::ServerDocumentPassword();
    auto self = shared_from_this();
    const int id = request.requestId;
    m_auth->updateUser(userId, std::move(fields), actingUserOf(m_user, request))
        .via(m_client.mainThreadExecutor())
        .thenValue([self, request, use = holdModelUse(self)](const Korrin::User& user) {
            // Returning the future joins the reset mail to this chain, so that a mail failure
            // reaches the handler below. Dropping the return would leave such a request without an
            // answer.
            return self->finishUserCreation(request, user);
        })
        .thenError([self, id, use = holdModelUse(self)](Futures::exception_wrapper&& failure) {
            answerAccountFailure(self->m_client, id, failure, kCreationFailures);
        });
}

void UsersModel::createNewUser(const Request& request, Korrin::UserFields fields)
{
    auto self = shared_from_this();
    const int id = request.requestId;
    m_auth->createUser(std::move(fields), actingUserOf(m_user, request))
        .via(m_client.mainThreadExecutor())
        .thenValue([self, request, use = holdModelUse(self)](const Korrin::UserAndEmailConfirmToken& created) {
            // The confirmation token in the result is not passed on, since createUser has already
            // switched confirmation off in the fields.
            return self->finishUserCreation(request, created.user);
        })
        .thenError([self, id, use = holdModelUse(self)](Futures::exception_wrapper&& failure) {
            answerAccountFailure(self->m_client, id, failure, kCreationFailures);
        });
}

// The common end of both administrator paths. It answers only on success; when the mail fails, the
// returned future fails and the caller has to answer, so callers must chain it and must not answer
// a success themselves.
Futures::Future<Futures::Unit> UsersModel::finishUserCreation(const Request& request, const Korrin::User& user)
{
    const int id = request.requestId;
    // With a password set the user can sign in without a reset link, so the answer goes out at
    // once and no mail is sent.
    if (user.password.isSet()) {
        m_client.sendJson(id, serializeUser(user));
        return Futures::makeFuture(Futures::Unit());
    }
    auto self = shared_from_this();
    // The user is captured by value because the reference belongs to the caller's continuation,
    // which may be over before the mail is done.
    return mailPasswordResetLink(user.email, request.remoteAddr)
        .thenValue([self, id, user, use = holdModelUse(self)](Futures::Unit) {
            self->m_client.sendJson(id, serializeUser(user));
        });
}

// Checks the server setting, builds the fields and hands them to registerWithFields. The error
// handler here answers only for the fields, because registerWithFields starts a chain of its own
// and answers everything that happens in it.
void UsersModel::registerUser(const Request& request, const QVariantMap& parameters)
{
    const int id = request.requestId;
    if (!m_client.server().settings().isPasswordSignUpEnabled()) {
        m_client.sendErrorStatus(id, GCI_FORBIDDEN, QStringLiteral("Sign-up using a password is not enabled"));
        return;
    }
    auto self = shared_from_this();
    toUserFields(parameters, std::nullopt)
        .via(m_client.mainThreadExecutor())
        .thenValue([self, request, use = holdModelUse(self)](Korrin::UserFields fields) {
            self->registerWithFields(request, std::move(fields));
        })
        .thenError([self, id, use = holdModelUse(self)](Futures::exception_wrapper&& failure) {
            answerAccountFailure(self->m_client, id, failure, kFieldFailures);
        });
}

void UsersModel::registerWithFields(const Request& request, Korrin::UserFields fields)
{
    const int id = request.requestId;
    // Picks the first missing field in this order, so one answer names one field. With only a name
    // given, both address and password are missing and the text is "Email is missing". The order
    // of the tests thus decides what the front end shows.
    const char* missing = !fields.email ? "Email is missing"
                          : !fields.fullName ? "Name is missing"
                          : !fields.password ? "You have to specify password"
                                             : nullptr;
    if (missing) {
        m_client.sendErrorStatus(id, GCI_BAD_REQUEST, QString::fromLatin1(missing));
        return;
    }
    auto self = shared_from_this();
    // One thenTry handles success and failure together, which keeps the two kinds of failure
    // apart: a refused creation goes through kCreationFailures, while a failed mail further down
    // is reported with the mail's own error.
    m_auth->createUser(std::move(fields), actingUserOf(m_user, request))
        .via(m_client.mainThreadExecutor())
        .thenTry([self, id, use = holdModelUse(self)](Futures::Try<Korrin::UserAndEmailConfirmToken> created) {
            if (created.hasException()) {
                answerAccountFailure(self->m_client, id, created.exception(), kCreationFailures);
                return;
            }
            // Copied out of the result, because the account is needed again once the mail is done,
            // when the result no longer exists.
            const Korrin::User user = created.value().user;
            const QString token = created.value().token;
            // No token means that the account needs no confirmation, so there is nothing to mail
            // and the answer can go out now.
            if (token.isEmpty()) {
                self->m_client.sendJson(id, serializeUser(user));
                return;
            }
            // The account stays when its mail fails: a later sign-up with the address reuses it.
            self->sendAccountMail([&](Korrin::EmailSender& sender) { return sender.sendNewUserConfirmMessage(user, token); })
                .thenTry([self, id, user, use = holdModelUse(self)](Futures::Try<Futures::Unit> sent) {
                    // The answer waits for the mail, so the request gets either the mail error or
                    // the new account and not both.
                    if (sent.hasException())
                        self->m_client.sendErrorStatus(id, sent.exception());
                    else
                        self->m_client.sendJson(id, serializeUser(user));
                });
        });
}

} // namespace Calloway
