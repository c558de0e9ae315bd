#pragma once

#include "Calloway/models/AccountLiveModel.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/User.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <set>
#include <typeindex>
#include <vector>

namespace Korrin {
class AuthHandler;
class UserManager;
} // namespace Korrin

namespace Calloway {

class ModelHost;

// The member list of one group (document type 8, element type group member): reads of the members,
// their subscription, which follows every membership change of the group as the users added and
// removed, and the adding and removing of members. While the model is live it keeps the member list
// its streams last saw, and on every change event of the group reads the members anew and sends the
// difference; the deletion of the group ends every stream and archives the model. Main thread, apart
// from the continuations of the plain operations, which touch only the replies.
class GroupMembersModel : public DocumentModel, public std::enable_shared_from_this<GroupMembersModel> {
public:
    GroupMembersModel(ModelHost& client, const Korrin::User& user, Korrin::AuthHandler* authHandler,
                      Korrin::UserManager* userManager, int groupId);
    ~GroupMembersModel() override;

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    QString docId() const override { return QString::number(m_groupId); }
    QByteArray docType() const override { return QByteArrayLiteral("group-members"); }
    bool hasUploadingAssets() const override { return false; }
    bool hasBeenArchived() const override { return m_archived; }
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

    // The users of `current` not in `previous` (added) and of `previous` not in `current` (removed),
    // each in ascending id order, compared by id alone; true when there is any.
    static bool compareUserLists(const std::vector<Korrin::User>& previous, const std::vector<Korrin::User>& current,
                                 std::vector<Korrin::User>& added, std::vector<Korrin::User>& removed);

private:
    // False, after answering 1, for any element type other than group members.
    bool checkElementType(int requestId, std::type_index elementType) const;
    void subscribeListIfNecessary();
    void unsubscribeListIfNecessary();
    void onGroupChanged();
    void onGroupDeleted();
    void notifySubscribersOnGroupChanged(const std::vector<Korrin::User>& added,
                                         const std::vector<Korrin::User>& removed);

    ModelHost& m_client;
    Korrin::User m_user;
    Korrin::AuthHandler* m_auth; // not owned
    Korrin::UserManager* m_users;
    const int m_groupId;
    bool m_archived = false;
    // The members the streams last saw; none while the model is idle.
    std::optional<std::vector<Korrin::User>> m_members;
    AccountLiveModel<int> m_live;
};

} // namespace Calloway
