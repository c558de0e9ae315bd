#include "Calloway/models/ApiTokensModel.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/gateway/TypeRegistry.h"

#include "accounts/AuthHandler.h"

#include <QJsonArray>

namespace Calloway {

namespace {

const AccountFailureCodes kFailures = AccountFailureCodes().permissionAs(GCI_FORBIDDEN);

QJsonObject deletedRecord(const QString& hash)
{
    return QJsonObject{{QStringLiteral("id"), hash}, {QStringLiteral("state"), QStringLiteral("deleted")}};
}

const Korrin::UserToken* findToken(const std::vector<Korrin::UserToken>& tokens, const QString& hash)
{
    for (const Korrin::UserToken& token : tokens)
        if (token.tokenHash.text() == hash)
            return &token;
    return nullptr;
}

} // namespace

ApiTokensModel::ApiTokensModel(Calloway& client, const Korrin::User& user,
                               Korrin::AuthHandler* authHandler, int userId)
    : m_client(client), m_user(user), m_auth(authHandler), m_userId(userId), m_live(client)
{
}

ApiTokensModel::~ApiTokensModel() = default;

QJsonObject ApiTokensModel::serializeApiToken(const Korrin::UserToken& token)
{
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
    const bool subscribing = kind == Read::SubscribeList || kind == Read::SubscribeToken;
    // A subscription is opened before the tokens are read, so that no change made meanwhile is lost;
    // a request already subscribed is only answered again.
    const bool opened = subscribing && !m_live.has(id);
    if (opened) {
        subscribeListIfNecessary();
        if (kind == Read::SubscribeList)
            m_live.addList(id);
        else
            m_live.addItem(id, tokenHash);
    }
    auto self = shared_from_this();
    // Ends a subscription opened above that failed; false when it ended while the read ran.
    auto stillWanted = [self, id, opened]() { return !opened || self->m_live.isPending(id); };
    auto dropOpened = [self, id, opened]() {
        if (!opened)
            return;
        self->m_live.remove(id);
        self->unsubscribeListIfNecessary();
    };
    m_auth->listTokens(m_userId, m_user, Korrin::TokenFlags(Korrin::TokenFlag::ApiToken))
        .via(m_client.mainThreadExecutor())
        .thenValue([self, id, kind, tokenHash, opened, stillWanted, dropOpened,
                    use = holdModelUse(self)](const std::vector<Korrin::UserToken>& tokens) {
            if (!stillWanted())
                return;
            Calloway& client = self->m_client;
            if (kind == Read::List || kind == Read::SubscribeList) {
                QJsonArray array;
                for (const Korrin::UserToken& token : tokens)
                    array.append(serializeApiToken(token));
                client.sendJson(id, array);
            } else if (const Korrin::UserToken* token = findToken(tokens, tokenHash)) {
                client.sendJson(id, serializeApiToken(*token));
            } else {
                dropOpened();
                client.sendErrorStatus(id, GCI_NOT_FOUND, QStringLiteral("Token %1 not found").arg(tokenHash));
                return;
            }
            if (opened)
                self->m_live.activate(id);
        })
        .thenError([self, id, stillWanted, dropOpened, use = holdModelUse(self)](Futures::exception_wrapper&& failure) {
            if (!stillWanted())
                return;
            dropOpened();
            answerAccountFailure(self->m_client, id, failure, kFailures);
        });
}

void ApiTokensModel::unsubscribe(int requestId)
{
    m_live.remove(requestId);
    unsubscribeListIfNecessary();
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
    const std::optional<QString> text = description(id, parameters);
    if (!text)
        return;
    Calloway* client = &m_client;
    const Korrin::ActingUser acting = actingUserOf(m_user, request);
    Korrin::AuthHandler* auth = m_auth;
    m_auth->findUserById(m_userId, m_user)
        .thenValue([auth, text = *text, acting](const Korrin::User& owner) {
            return auth->createApiToken(text, owner, acting);
        })
        .thenValue([client, id, use = holdModelUse(shared_from_this())](const Korrin::PlainUserToken& created) {
            QJsonObject json = serializeApiToken(created.token);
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
    Calloway* client = &m_client;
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
    Calloway* client = &m_client;
    m_auth->deleteApiToken(Korrin::TokenHash::fromStored(elementId), actingUserOf(m_user, request))
        .thenValue([client, id, use = holdModelUse(shared_from_this())](Futures::Unit) { client->sendOkStatus(id); })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kFailures);
        });
}

void ApiTokensModel::subscribeListIfNecessary()
{
    if (!m_live.isEmpty())
        return;
    Futures::Executor* mainThread = m_client.mainThreadExecutor();
    const std::weak_ptr<void> owner = m_live.listenerOwner();
    auto onToken = [this](Korrin::UserToken token) {
        if (token.userId == m_userId && token.validUntil.isNull())
            notifySubscribersOnToken(token);
    };
    m_auth->tokenCreated.addListener(owner, mainThread, onToken);
    m_auth->tokenUpdated.addListener(owner, mainThread, onToken);
    m_auth->tokenDeleted.addListener(owner, mainThread,
                                     [this](Korrin::TokenHash hash, Korrin::TokenFlags flags, int userId) {
                                         if (userId == m_userId && flags.value() == unsigned(Korrin::TokenFlag::ApiToken))
                                             notifySubscribersOnTokenDeleted(hash);
                                     });
}

void ApiTokensModel::unsubscribeListIfNecessary()
{
    if (!m_live.isEmpty())
        return;
    const std::weak_ptr<void> owner = m_live.listenerOwner();
    m_auth->tokenCreated.removeListeners(owner);
    m_auth->tokenUpdated.removeListeners(owner);
    m_auth->tokenDeleted.removeListeners(owner);
}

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
    m_live.endItem(text, record, GCI_NOT_FOUND, QStringLiteral("Token %1 was deleted").arg(text));
}

} // namespace Calloway
