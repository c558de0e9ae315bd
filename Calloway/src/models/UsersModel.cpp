/*
 * Answers requests about user accounts: reads, subscriptions, field changes, email changes and
 * deletion. A request goes to the authentication service on behalf of m_user, and continuations
 * send the result or a mapped failure through m_client. Open streams live in m_live; while there
 * are any, listeners on the user manager's events feed them. When the acting user is blocked or
 * deleted, the streams end and their ids move to m_revoked until they are unsubscribed.
 */
#include "Calloway/models/UsersModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonSerializeHelpers.h"
#include "Calloway/rest/RestapiError.h"

#include "accounts/AuthHandler.h"
#include "accounts/EmailSender.h"
#include "accounts/UserManager.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "server/KorrinServer.h"

#include <QJsonArray>

#include <vector>

namespace Calloway {

namespace {

// The same failure gets a different status by operation, hence one table for each: a permission
// refusal is GCI_UNAUTHORIZED for the list but GCI_FORBIDDEN for an email change.
const AccountFailureCodes kListFailures = AccountFailureCodes().permissionAs(GCI_UNAUTHORIZED);
const AccountFailureCodes kUserFailures = AccountFailureCodes().notFoundAs(GCI_NOT_FOUND);
// Field changes: permission refusals 7, a failure with its own status that status, refused passwords
// 6, anything else 4.
const AccountFailureCodes kChangeFailures = AccountFailureCodes()
    .permissionAs(GCI_UNAUTHORIZED)
    .otherAs(GCI_BAD_REQUEST)
    .withOwnStatus()
    .passwordRulesAs(GCI_FORBIDDEN);
const AccountFailureCodes kEmailChangeFailures =
    AccountFailureCodes().permissionAs(GCI_FORBIDDEN).notFoundAs(GCI_NOT_FOUND);
const AccountFailureCodes kDeleteFailures =
    AccountFailureCodes().permissionAs(GCI_UNAUTHORIZED).runtimeAs(GCI_BAD_REQUEST).otherAs(GCI_BAD_REQUEST);

QJsonArray serializeUsers(const std::vector<Korrin::User>& users)
{
    QJsonArray array;
    for (const Korrin::User& user : users)
        array.append(serializeUser(user));
    return array;
}

} // namespace

UsersModel::UsersModel(ModelHost& client, const Korrin::User& user, Korrin::AuthHandler* authHandler,
                       Korrin::UserManager* userManager)
    : m_client(client), m_user(user), m_auth(authHandler), m_users(userManager), m_live(client)
{
    // m_live calls these steps around its own bookkeeping. Both do nothing unless m_live is empty,
    // so the first has to run before the first stream is entered and the second after the last one
    // is gone.
    m_live.setListenerSteps([this] { subscribeListIfNecessary(); }, [this] { unsubscribeListIfNecessary(); });
}

UsersModel::~UsersModel() = default;

// Revoked ids count as subscribers too: their streams have ended, but the front end has not
// unsubscribed them yet.
std::set<int> UsersModel::subscribers() const
{
    std::set<int> ids = m_live.subscribers();
    ids.insert(m_revoked.begin(), m_revoked.end());
    return ids;
}

// Sends the refusal itself, so a caller that gets nullopt must return without a second answer.
// "12" gives 12; "12a", "0x1F", an empty text and a number too large for int are refused.
std::optional<int> UsersModel::userId(int requestId, const QString& documentId) const
{
    bool ok = false;
    const int id = documentId.toInt(&ok, 10);
    if (!ok) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("User ID %1 is not an integer").arg(documentId));
        return std::nullopt;
    }
    return id;
}

void UsersModel::getDocumentList(const Request& request, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto self = shared_from_this();
    const int id = request.requestId;
    // thenError stands last, so it also receives what the thenValue step throws while serializing
    // or sending. The captured self keeps the model alive until the answer has gone out.
    m_auth->listUsers(m_user)
        .via(m_client.mainThreadExecutor())
        .thenValue([self, id, use = holdModelUse(self)](const std::vector<Korrin::User>& users) {
            self->m_client.sendJson(id, serializeUsers(users));
        })
        .thenError([self, id, use = holdModelUse(self)](Futures::exception_wrapper&& failure) {
            answerAccountFailure(self->m_client, id, failure, kListFailures);
        });
}

void UsersModel::subscribeDocumentList(const Request& request, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int id = request.requestId;
    auto self = shared_from_this();
    // One answer for both branches below. read gets a future of a call already made, while
    // subscribeList gets a function, so m_live decides when the list is read.
    auto answer = [self, id](const std::vector<Korrin::User>& users) {
        self->m_client.sendJson(id, serializeUsers(users));
        return true;
    };
    // A stream ended by a revocation is only answered again until the front end unsubscribes it.
    if (m_revoked.count(id))
        m_live.read(self, id, m_auth->listUsers(m_user), kListFailures, answer);
    else
        m_live.subscribeList(self, id, [this] { return m_auth->listUsers(m_user); }, kListFailures, answer);
}

void UsersModel::getDocument(const Request& request, const QString& documentId, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<int> user = userId(request.requestId, documentId);
    if (!user)
        return;
    auto self = shared_from_this();
    const int id = request.requestId;
    // A well-formed id of no existing user is a failure of this call, answered with GCI_NOT_FOUND
    // through kUserFailures.
    m_auth->findUserById(*user, m_user)
        .via(m_client.mainThreadExecutor())
        .thenValue([self, id, use = holdModelUse(self)](const Korrin::User& found) {
            self->m_client.sendJson(id, serializeUser(found));
        })
        .thenError([self, id, use = holdModelUse(self)](Futures::exception_wrapper&& failure) {
            answerAccountFailure(self->m_client, id, failure, kUserFailures);
        });
}

void UsersModel::subscribeDocument(const Request& request, const QString& documentId, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<int> user = userId(request.requestId, documentId);
    if (!user)
        return;
    const int id = request.requestId;
    auto self = shared_from_this();
    auto answer = [self, id](const Korrin::User& found) {
        self->m_client.sendJson(id, serializeUser(found));
        return true;
    };
    // Copied into a plain int because the function given to subscribeItem can run after this
    // method has returned.
    const int target = *user;
    if (m_revoked.count(id))
        m_live.read(self, id, m_auth->findUserById(target, m_user), kUserFailures, answer);
    else
        m_live.subscribeItem(self, id, target, [this, target] { return m_auth->findUserById(target, m_user); },
                             kUserFailures, answer);
}

void UsersModel::unsubscribe(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // An id may be in m_revoked or in m_live, so both are cleared. Until this erase, a repeated
    // subscription under the id is only read once and opens no new stream.
    m_revoked.erase(requestId);
    m_live.unsubscribe(requestId);
}

// Turns the action into a future of field changes and applies them with a single updateUser call.
// A failed conversion skips the update and reaches the same thenError as a failed update.
void UsersModel::setDocument(const Request& request, const QString& documentId, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<int> user = userId(request.requestId, documentId);
    if (!user)
        return;
    const int id = request.requestId;
    Futures::Future<Korrin::UserFields> fields;
    // ChangeEmail and ForcePasswordReset leave the method here, as they produce no field changes.
    // A new action that does must set fields, or the chain below has no future to run on.
    switch (parseAction(parameters)) {
    case NoAction:
        m_client.sendErrorStatus(id, GCI_INTERNAL_SERVER_ERROR, QStringLiteral("Unknown action"));
        return;
    case ChangeEmail:
        changeEmail(request, *user, parameters);
        return;
    case ForcePasswordReset:
        forcePasswordReset(request, *user);
        return;
    case SetInfo:
        // The presence of the key decides, even when its value is empty.
        fields = parameters.contains(QStringLiteral("password")) ? toUserFieldsWithPassword(parameters, *user)
                                                                 : toUserFields(parameters, *user);
        break;
    case SetPassword:
        fields = toUserFieldsPassword(parameters, *user);
        break;
    case Block:
        fields = userFieldsBlock();
        break;
    case Unblock:
        fields = userFieldsUnblock();
        break;
    case Approve:
        fields = userFieldsApprove();
        break;
    default:
        // Made a failed future, not answered on the spot: kChangeFailures keeps a failure's own
        // status, so the client gets GCI_INTERNAL_SERVER_ERROR with this text.
        fields = Futures::makeFuture<Korrin::UserFields>(
            RestapiError(QStringLiteral("Unsupported action for setDocument method"), GCI_INTERNAL_SERVER_ERROR));
        break;
    }
    auto self = shared_from_this();
    const Korrin::ActingUser acting = actingUserOf(m_user, request);
    const int target = *user;
    std::move(fields)
        .via(m_client.mainThreadExecutor())
        .thenValue([self, target, acting, use = holdModelUse(self)](Korrin::UserFields changes) {
            // The returned future is unwrapped by the chain, so the next step receives the updated
            // user, not a future.
            return self->m_auth->updateUser(target, std::move(changes), acting);
        })
        .thenValue([self, id, use = holdModelUse(self)](const Korrin::User& changed) {
            self->m_client.sendJson(id, serializeUser(changed));
        })
        .thenError([self, id, use = holdModelUse(self)](Futures::exception_wrapper&& failure) {
            answerAccountFailure(self->m_client, id, failure, kChangeFailures);
        });
}

// Does not change the address: it has a confirmation token issued for the new one and mails it.
// The OK status says that the sending has succeeded, not that the address is confirmed.
void UsersModel::changeEmail(const Request& request, int userId, const QVariantMap& parameters)
{
    const int id = request.requestId;
    if (!parameters.contains(QStringLiteral("new_email"))) {
        m_client.sendErrorStatus(id, GCI_BAD_REQUEST, QStringLiteral("new_email parameter is missing"));
        return;
    }
    const QString address = parameters.value(QStringLiteral("new_email")).toString();
    if (!Korrin::EmailSender::isValidEmailAddress(address)) {
        m_client.sendErrorStatus(id, GCI_BAD_REQUEST, QStringLiteral("new_email is not a valid email address"));
        return;
    }
    auto self = shared_from_this();
    m_auth->createEmailConfirmToken(userId, address, actingUserOf(m_user, request))
        .via(m_client.mainThreadExecutor())
        .thenValue([self, address, use = holdModelUse(self)](const Korrin::UserAndEmailConfirmToken& issued) {
            return self->sendAccountMail([&](Korrin::EmailSender& sender) {
                return sender.sendEmailChangeConfirmMessage(issued.user, address, issued.token);
            });
        })
        .thenValue([self, id, use = holdModelUse(self)](Futures::Unit) { self->m_client.sendOkStatus(id); })
        .thenError([self, id, use = holdModelUse(self)](Futures::exception_wrapper&& failure) {
            answerAccountFailure(self->m_client, id, failure, kEmailChangeFailures);
        });
}

// The real reason goes to the trace only; the caller gets a failure with a general text, so
// details of the mail system do not reach the client.
Futures::Future<Futures::Unit> UsersModel::maskEmailSenderException(const Futures::exception_wrapper& failure)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Failed to send email: %s", failure.what().c_str());
    return Futures::makeFuture<Futures::Unit>(
        RestapiError(QStringLiteral("Failed to send email"), GCI_INTERNAL_SERVER_ERROR));
}

Futures::Future<Futures::Unit> UsersModel::sendAccountMail(
    const std::function<Futures::Future<Futures::Unit>(Korrin::EmailSender&)>& send)
{
    // A server without a mail sender fails like a failed sending; "no mail sender" shows only in
    // the trace.
    Korrin::EmailSender* sender = m_client.server().emailSender();
    if (!sender)
        return maskEmailSenderException(Futures::exception_wrapper(std::runtime_error("no mail sender")));
    // send is called before this method returns, so it may borrow the caller's locals during that
    // call, but not in work that goes on afterwards.
    return send(*sender).thenError([](Futures::exception_wrapper&& failure) { return maskEmailSenderException(failure); });
}

void UsersModel::deleteDocument(const Request& request, const QString& documentId, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<int> user = userId(request.requestId, documentId);
    if (!user)
        return;
    ModelHost* client = &m_client;
    const int id = request.requestId;
    // Only the request is answered here. Open streams hear of the deletion through userDeleted,
    // which leads to notifySubscribersOnUserDeleted.
    m_auth->deleteUser(*user, actingUserOf(m_user, request))
        .thenValue([client, id, use = holdModelUse(shared_from_this())](Futures::Unit) { client->sendOkStatus(id); })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kDeleteFailures);
        });
}

void UsersModel::subscribeListIfNecessary()
{
    // Streams already present mean that the listeners are in place; adding them again would send
    // every change twice.
    if (!m_live.isEmpty())
        return;
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "UsersModel # subscribeListIfNecessary");
    Futures::Executor* mainThread = m_client.mainThreadExecutor();
    // The listeners are registered under m_live's owner, which is also the handle by which
    // unsubscribeListIfNecessary removes them. Their calls go through the main thread's executor,
    // where m_live is used.
    const std::weak_ptr<void> owner = m_live.listenerOwner();
    m_users->userAdded.addListener(owner, mainThread, [this](Korrin::User user) { notifySubscribersOnUser(user); });
    m_users->userUpdated.addListener(owner, mainThread, [this](Korrin::User user, bool revoke) {
        // A revoked user's models are ended by the back end itself.
        if (!revoke)
            notifySubscribersOnUser(user);
    });
    m_users->userDeleted.addListener(owner, mainThread, [this](int id) { notifySubscribersOnUserDeleted(id); });
}

void UsersModel::unsubscribeListIfNecessary()
{
    // Other streams still need the events. The check also lets onActingUserRevoked call this
    // directly once it has emptied m_live.
    if (!m_live.isEmpty())
        return;
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "UsersModel # unsubscribeListIfNecessary");
    const std::weak_ptr<void> owner = m_live.listenerOwner();
    m_users->userAdded.removeListeners(owner);
    m_users->userUpdated.removeListeners(owner);
    m_users->userDeleted.removeListeners(owner);
}

void UsersModel::notifySubscribersOnUser(const Korrin::User& user)
{
    const QJsonObject json = serializeUser(user);
    // List streams get an array even for one user, the same shape as the full list; streams of the
    // single record get the bare object.
    m_live.sendToList(QJsonArray{json});
    m_live.sendToItem(user.id, json);
    // Comes after the sends, so that the acting user's streams still receive the blocked record
    // before they are ended.
    if (user.blocked && user.id == m_user.id)
        onActingUserRevoked();
}

void UsersModel::notifySubscribersOnUserDeleted(int userId)
{
    // A deleted user is reported by a minimal record: for user 7, id 7 and state "deleted".
    const QJsonObject record{{QStringLiteral("id"), userId}, {QStringLiteral("state"), QStringLiteral("deleted")}};
    m_live.sendToList(QJsonArray{record});
    if (userId == m_user.id) {
        // The streams of the acting user's own record end with the revocation below instead.
        m_live.sendToItem(userId, record);
        // Must follow the sends above: it takes every stream out of m_live, and a record sent
        // later would reach nobody.
        onActingUserRevoked();
        return;
    }
    // For another user only the streams of that record end, with GCI_NOT_FOUND; list streams stay
    // open.
    m_live.endItem(userId, record, GCI_NOT_FOUND, QStringLiteral("User %1 was deleted").arg(userId));
}

void UsersModel::onActingUserRevoked()
{
    // Added to what an earlier revocation left, so that no ended stream is forgotten before the front
    // end has unsubscribed it.
    const std::set<int> ended = m_live.takeAll();
    // With 4 left from before and 9 and 11 ended now, the set becomes 4, 9 and 11, but only 9 and
    // 11 get the error below. The ids are entered before the errors go out, so a renewed
    // subscription already finds its id here.
    m_revoked.insert(ended.begin(), ended.end());
    // Has an effect only because takeAll has emptied m_live; called earlier, it would leave the
    // listeners attached.
    unsubscribeListIfNecessary();
    for (const int id : ended)
        m_client.sendErrorStatus(id, GCI_UNAUTHORIZED, QStringLiteral("Invalid user"));
}

} // namespace Calloway
