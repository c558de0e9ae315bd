/*
 * Answers requests about one user's API tokens by asking the authentication handler, and passes
 * the handler's token events on to subscribers. Reads and subscriptions meet in read(), which
 * pairs a fetch of the user's token list with a function that answers from it and gives both to
 * m_live, the keeper of the subscriptions. Creates, renames and deletes call the handler directly
 * and answer from its futures. They send nothing to subscribers themselves: that news arrives
 * through the tokenCreated, tokenUpdated and tokenDeleted listeners, which are attached while
 * m_live has subscribers.
 */
#include "Calloway/models/ApiTokensModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/TypeRegistry.h"

#include "accounts/AuthHandler.h"

#include <QJsonArray>

namespace Calloway {

namespace {

// Shared by reads and changes, so that a permission failure is answered as forbidden whichever
// path it came from.
const AccountFailureCodes kFailures = AccountFailureCodes().permissionAs(GCI_FORBIDDEN);

// Stands in for a token that can no longer be serialized. It uses the same "id" key as
// serializeApiToken, so a client can match it to the entry it already holds: hash "abc" gives
// {"id": "abc", "state": "deleted"}.
QJsonObject deletedRecord(const QString& hash)
{
    return QJsonObject{{QStringLiteral("id"), hash}, {QStringLiteral("state"), QStringLiteral("deleted")}};
}

// The result points into the caller's vector and is valid only as long as that vector is
// unchanged; null means that no token has this hash.
const Korrin::UserToken* findToken(const std::vector<Korrin::UserToken>& tokens, const QString& hash)
{
    for (const Korrin::UserToken& token : tokens)
        if (token.tokenHash.text() == hash)
            return &token;
    return nullptr;
}

} // namespace

ApiTokensModel::ApiTokensModel(ModelHost& client, const Korrin::User& user,
                               Korrin::AuthHandler* authHandler, int userId)
    : m_client(client), m_user(user), m_auth(authHandler), m_userId(userId), m_live(client)
{
    // m_live decides when these steps run. Both return early unless m_live is empty, so the first
    // has to run before the first subscriber is entered and the second after the last one is gone.
    m_live.setListenerSteps([this] { subscribeListIfNecessary(); }, [this] { unsubscribeListIfNecessary(); });
}

ApiTokensModel::~ApiTokensModel() = default;

QJsonObject ApiTokensModel::serializeApiToken(const Korrin::UserToken& token)
{
    // The text carries no UTC offset: with a server two hours ahead of UTC, a token made at
    // 10:00:00.005 UTC reads as 12:00:00.005.
    const QString created = token.created.isValid()
                                ? token.created.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                                : QString(QLatin1String(""));
    return QJsonObject{{QStringLiteral("id"), token.tokenHash.text()},
                       {QStringLiteral("description"),
                        token.description.isNull() ? QString(QLatin1String("")) : token.description},
                       {QStringLiteral("created_at"), created}};
}

bool ApiTokensModel::checkElementType(int requestId, std::type_index elementType) const
{
    if (elementType == sApiTokenType)
        return true;
    m_client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                             QStringLiteral("ApiTokensModel doesn't support operations on element type %1")
                                 .arg(QString::fromLatin1(elementType.name())));
    return false;
}

std::optional<QString> ApiTokensModel::description(int requestId, const QVariantMap& parameters) const
{
    // A missing key and an empty value get different messages. A value that can't be turned into
    // text counts as empty, while a single space passes, since nothing is trimmed.
    if (!parameters.contains(QStringLiteral("description"))) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Description is missing"));
        return std::nullopt;
    }
    const QString text = parameters.value(QStringLiteral("description")).toString();
    if (text.isEmpty()) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Description can't be empty"));
        return std::nullopt;
    }
    return text;
}

void ApiTokensModel::getElementList(const Request& request, std::type_index elementType, const QVariantMap&)
{
    // Nothing is left to do on a mismatch: checkElementType has already sent the one answer for
    // this request.
    if (checkElementType(request.requestId, elementType))
        read(Read::List, request, {});
}

void ApiTokensModel::subscribeElementList(const Request& request, std::type_index elementType, const QVariantMap&)
{
    if (checkElementType(request.requestId, elementType))
        read(Read::SubscribeList, request, {});
}

void ApiTokensModel::getElement(const Request& request, std::type_index elementType, const QString& elementId,
                                const QVariantMap&)
{
    if (checkElementType(request.requestId, elementType))
        read(Read::Token, request, elementId);
}

void ApiTokensModel::subscribeElement(const Request& request, std::type_index elementType, const QString& elementId,
                                      const QVariantMap&)
{
    if (checkElementType(request.requestId, elementType))
        read(Read::SubscribeToken, request, elementId);
}

void ApiTokensModel::read(Read kind, const Request& request, const QString& tokenHash)
{
    const int id = request.requestId;
    // The answer functions hold this strong reference, so the model is still there when the token
    // list arrives, even if its other owners have let go of it.
    auto self = shared_from_this();
    // Started only once a stream is open (see subscribeList).
    auto tokens = [this] { return m_auth->listTokens(m_userId, m_user, Korrin::TokenFlags(Korrin::TokenFlag::ApiToken)); };
    auto answerList = [self, id](const std::vector<Korrin::UserToken>& found) {
        QJsonArray array;
        for (const Korrin::UserToken& token : found)
            array.append(serializeApiToken(token));
        self->m_client.sendJson(id, array);
        return true;
    };
    // One token is looked up in the same list that answerList sends, so a login token's hash or
    // another user's token is answered as not found. The result is false once that error has been
    // sent.
    auto answerToken = [self, id, tokenHash](const std::vector<Korrin::UserToken>& found) {
        if (const Korrin::UserToken* token = findToken(found, tokenHash)) {
            self->m_client.sendJson(id, serializeApiToken(*token));
            return true;
        }
        self->m_client.sendErrorStatus(id, GCI_NOT_FOUND, QStringLiteral("Token %1 not found").arg(tokenHash));
        return false;
    };
    // The plain reads call tokens() here and pass on the running fetch. The subscriptions pass the
    // function itself, which leaves the start of the fetch to m_live; calling it here would start
    // it too early.
    switch (kind) {
    case Read::List:
        m_live.read(self, id, tokens(), kFailures, answerList);
        break;
    case Read::Token:
        m_live.read(self, id, tokens(), kFailures, answerToken);
        break;
    case Read::SubscribeList:
        m_live.subscribeList(self, id, tokens, kFailures, answerList);
        break;
    case Read::SubscribeToken:
        m_live.subscribeItem(self, id, tokenHash, tokens, kFailures, answerToken);
        break;
    }
}

void ApiTokensModel::unsubscribe(int requestId)
{
    m_live.unsubscribe(requestId);
}

void ApiTokensModel::getAsset(const Request& request, std::type_index, const QString&)
{
    m_client.sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                             QStringLiteral("ApiTokensModel doesn't support getAsset method"));
}

void ApiTokensModel::createElement(const Request& request, std::type_index elementType, const QVariantMap& parameters)
{
    const int id = request.requestId;
    if (!checkElementType(id, elementType))
        return;
    // The type is checked before the description, and either check answers for itself, so going on
    // after a failure would send a second answer.
    const std::optional<QString> text = description(id, parameters);
    if (!text)
        return;
    ModelHost* client = &m_client;
    // Worked out now and copied into the callback, because setActingUser may replace m_user before
    // the owner has been found, and the request is only a reference.
    const Korrin::ActingUser acting = actingUserOf(m_user, request);
    Korrin::AuthHandler* auth = m_auth;
    // The owner and the acting user can differ: when user 1 creates a token in the model of user
    // 7, the handler gets user 7 as the owner and user 1 as the one who acts.
    m_auth->findUserById(m_userId, m_user)
        .thenValue([auth, text = *text, acting](const Korrin::User& owner) {
            return auth->createApiToken(text, owner, acting);
        })
        .thenValue([client, id, use = holdModelUse(shared_from_this())](const Korrin::PlainUserToken& created) {
            QJsonObject json = serializeApiToken(created.token);
            // Added to this one reply and not in serializeApiToken, whose output also goes to
            // lists and subscribers.
            json.insert(QStringLiteral("plain_token"), created.plainToken);
            client->sendJson(id, json);
        })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kFailures);
        });
}

void ApiTokensModel::setElement(const Request& request, std::type_index elementType, const QString& elementId,
                                const QVariantMap& parameters)
{
    const int id = request.requestId;
    if (!checkElementType(id, elementType))
        return;
    const std::optional<QString> text = description(id, parameters);
    if (!text)
        return;
    ModelHost* client = &m_client;
    // The element id is the hash text that serializeApiToken gave out as "id", so it is wrapped as
    // a stored hash and not hashed again. The reply is built from the token the handler returns,
    // not from the submitted text.
    m_auth->updateApiTokenDescription(Korrin::TokenHash::fromStored(elementId), *text, actingUserOf(m_user, request))
        .thenValue([client, id, use = holdModelUse(shared_from_this())](const Korrin::UserToken& token) {
            client->sendJson(id, serializeApiToken(token));
        })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kFailures);
        });
}

void ApiTokensModel::deleteElement(const Request& request, std::type_index elementType, const QString& elementId,
                                   const QVariantMap&)
{
    const int id = request.requestId;
    if (!checkElementType(id, elementType))
        return;
    ModelHost* client = &m_client;
    // A failed deletion skips the first callback and reaches the second, so the request gets
    // either the OK status or the error.
    m_auth->deleteApiToken(Korrin::TokenHash::fromStored(elementId), actingUserOf(m_user, request))
        .thenValue([client, id, use = holdModelUse(shared_from_this())](Futures::Unit) { client->sendOkStatus(id); })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kFailures);
        });
}

void ApiTokensModel::subscribeListIfNecessary()
{
    // With a subscriber present the listeners are already attached; adding them again would send
    // each event twice.
    if (!m_live.isEmpty())
        return;
    Futures::Executor* mainThread = m_client.mainThreadExecutor();
    const std::weak_ptr<void> owner = m_live.listenerOwner();
    // These events cover all users and kinds of token, hence the filter: another user's token, or
    // one with an expiry time, is dropped. The callbacks run on the main thread.
    auto onToken = [this](Korrin::UserToken token) {
        if (token.userId == m_userId && token.validUntil.isNull())
            notifySubscribersOnToken(token);
    };
    m_auth->tokenCreated.addListener(owner, mainThread, onToken);
    m_auth->tokenUpdated.addListener(owner, mainThread, onToken);
    // A deletion brings no token record, so the kind is judged by the flags. They must equal
    // ApiToken exactly; a value with a further bit set is not passed on.
    m_auth->tokenDeleted.addListener(owner, mainThread,
                                     [this](Korrin::TokenHash hash, Korrin::TokenFlags flags, int userId) {
                                         if (userId == m_userId && flags.value() == unsigned(Korrin::TokenFlag::ApiToken))
                                             notifySubscribersOnTokenDeleted(hash);
                                     });
}

void ApiTokensModel::unsubscribeListIfNecessary()
{
    // Lists and single tokens share the listeners, so they stay until no subscription of either
    // kind is left.
    if (!m_live.isEmpty())
        return;
    const std::weak_ptr<void> owner = m_live.listenerOwner();
    m_auth->tokenCreated.removeListeners(owner);
    m_auth->tokenUpdated.removeListeners(owner);
    m_auth->tokenDeleted.removeListeners(owner);
}

// List subscribers get an array of one and token subscribers the bare object, the same shapes as
// their first answers in read(). A client has to merge the array into its list by id, not replace
// the list with it.
void ApiTokensModel::notifySubscribersOnToken(const Korrin::UserToken& token)
{
    const QJsonObject json = serializeApiToken(token);
    m_live.sendToList(QJsonArray{json});
    m_live.sendToItem(token.tokenHash.text(), json);
}

void ApiTokensModel::notifySubscribersOnTokenDeleted(const Korrin::TokenHash& hash)
{
    const QString text = hash.text();
    const QJsonObject record = deletedRecord(text);
    m_live.sendToList(QJsonArray{record});
    // A list subscription goes on after a deletion, but one for the deleted token has nothing left
    // to follow, so it is ended with the record and a not-found status.
    m_live.endItem(text, record, GCI_NOT_FOUND, QStringLiteral("Token %1 was deleted").arg(text));
}

} // namespace Calloway
