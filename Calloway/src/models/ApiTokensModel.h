#pragma once

#include "Calloway/models/AccountLiveModel.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/AuthRecords.h"
#include "accounts/TokenHash.h"
#include "accounts/User.h"
#include "accounts/UserToken.h"
#include "ferrow/NotCopyable.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <set>
#include <typeindex>
#include <vector>

namespace Korrin {
class AuthHandler;
} // namespace Korrin

namespace Calloway {

class ModelHost;

// The API tokens of one user (document type 11, element type API token): reads of the tokens and of
// one token, their subscriptions, which follow every creation, rename and deletion of that user's API
// tokens, and the creation (the one answer that carries the plain token), rename and deletion of
// tokens. The model keeps no copy of the tokens: every read asks the authentication service, which
// lets a user reach his own tokens and an administrator anyone's. Login tokens never appear.
class ApiTokensModel : public DocumentModel,
                       public std::enable_shared_from_this<ApiTokensModel>,
                       Patterns::NotCopyable {
public:
    ApiTokensModel(ModelHost& client, const Korrin::User& user, Korrin::AuthHandler* authHandler,
                   int userId);
    ~ApiTokensModel() override;

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    QString docId() const override { return QString::number(m_userId); }
    QByteArray docType() const override { return QByteArrayLiteral("api-tokens"); }
    bool hasUploadingAssets() const override { return false; }
    bool hasBeenArchived() const override { return false; }
    bool hasSubscribers() const override { return !m_live.isEmpty(); }
    bool hasSubscriber(int requestId) const override { return m_live.has(requestId); }
    std::set<int> subscribers() const override { return m_live.subscribers(); }

    void getElementList(const Request& request, std::type_index elementType, const QVariantMap& parameters) override;
    void subscribeElementList(const Request& request, std::type_index elementType,
                              const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getElement(const Request& request, std::type_index elementType, const QString& elementId,
                    const QVariantMap& parameters) override;
    void subscribeElement(const Request& request, std::type_index elementType, const QString& elementId,
                          const QVariantMap& parameters) override;
    void getAsset(const Request& request, std::type_index elementType, const QString& elementId) override;
    void createElement(const Request& request, std::type_index elementType, const QVariantMap& parameters) override;
    void setElement(const Request& request, std::type_index elementType, const QString& elementId,
                    const QVariantMap& parameters) override;
    void deleteElement(const Request& request, std::type_index elementType, const QString& elementId,
                       const QVariantMap& parameters) override;

    // {"id": the hash, "description", "created_at": local time with milliseconds, "" when unknown}.
    static QJsonObject serializeApiToken(const Korrin::UserToken& token);

private:
    enum class Read { List, SubscribeList, Token, SubscribeToken };

    // False, after answering 1, for any element type other than API tokens.
    bool checkElementType(int requestId, std::type_index elementType) const;
    // The description of a create or rename, or none once the request has been answered 4.
    std::optional<QString> description(int requestId, const QVariantMap& parameters) const;
    void read(Read kind, const Request& request, const QString& tokenHash);
    void subscribeListIfNecessary();
    void unsubscribeListIfNecessary();
    void notifySubscribersOnToken(const Korrin::UserToken& token);
    void notifySubscribersOnTokenDeleted(const Korrin::TokenHash& hash);

    ModelHost& m_client;
    Korrin::User m_user;
    Korrin::AuthHandler* m_auth; // not owned
    const int m_userId;
    AccountLiveModel<QString> m_live;
};

} // namespace Calloway
