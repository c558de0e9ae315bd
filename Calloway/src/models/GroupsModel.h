#pragma once

#include "Calloway/models/AccountLiveModel.h"
#include "Calloway/registry/DocumentListModel.h"

#include "accounts/Group.h"
#include "accounts/GroupFields.h"
#include "accounts/User.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <set>

namespace Korrin {
class AuthHandler;
class UserManager;
} // namespace Korrin

namespace Calloway {

class ModelHost;

// The list model of the user groups (document type 8): reads of all groups and of one group, their
// subscriptions, which follow every creation, change and deletion of a group anywhere in the server,
// and the creation, change and deletion of groups. Rights are the authentication service's; the
// account store's group events feed the streams. Main thread, apart from the continuations of the
// plain reads and the changes, which run where the core completes them and touch only the replies.
class GroupsModel : public DocumentListModel, public std::enable_shared_from_this<GroupsModel> {
public:
    GroupsModel(ModelHost& client, const Korrin::User& user, Korrin::AuthHandler* authHandler,
                Korrin::UserManager* userManager);
    ~GroupsModel() override;

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    bool hasSubscribers() const override { return !m_live.isEmpty(); }
    bool hasSubscriber(int requestId) const override { return m_live.has(requestId); }
    bool hasUploadingAssets() const override { return false; }
    std::set<int> subscribers() const override { return m_live.subscribers(); }

    void getDocumentList(const Request& request, const QVariantMap& parameters) override;
    void subscribeDocumentList(const Request& request, const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void subscribeDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void createDocument(const Request& request, const QVariantMap& parameters) override;
    void setDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void deleteDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;

    // {"id", "name", "description"}.
    static QJsonObject serializeGroup(const Korrin::Group& group);
    // The "name" and "description" present in the parameters, as text.
    static Korrin::GroupFields toGroupFields(const QVariantMap& parameters);

private:
    // The group id of a document id, or none once the request has been answered 4.
    std::optional<int> groupId(int requestId, const QString& documentId) const;
    void subscribeListIfNecessary();
    void unsubscribeListIfNecessary();
    void notifySubscribersOnGroup(const Korrin::Group& group);
    void notifySubscribersOnGroupDeleted(int groupId);

    ModelHost& m_client;
    Korrin::User m_user;
    Korrin::AuthHandler* m_auth; // not owned
    Korrin::UserManager* m_users;
    AccountLiveModel<int> m_live;
};

} // namespace Calloway
