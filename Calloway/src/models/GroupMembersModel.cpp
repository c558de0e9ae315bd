#include "Calloway/models/GroupMembersModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonSerializeHelpers.h"
#include "Calloway/rest/TypeRegistry.h"

#include "accounts/AuthHandler.h"
#include "accounts/UserManager.h"

#include "ferrow/ThreadAffinity.h"

#include <QJsonArray>
#include <QJsonObject>

#include <map>

namespace Calloway {

namespace {

QJsonArray serializeUsers(const std::vector<Korrin::User>& users)
{
    QJsonArray array;
    for (const Korrin::User& user : users)
        array.append(serializeUser(user));
    return array;
}

// Users by id, the first of equal ids counting.
std::map<int, const Korrin::User*> byId(const std::vector<Korrin::User>& users)
{
    std::map<int, const Korrin::User*> index;
    for (const Korrin::User& user : users)
        index.emplace(user.id, &user);
    return index;
}

const AccountFailureCodes kListFailures = AccountFailureCodes().permissionAs(GCI_UNAUTHORIZED);
const AccountFailureCodes kAddFailures = AccountFailureCodes().permissionAs(GCI_UNAUTHORIZED).runtimeAs(GCI_NOT_FOUND);
const AccountFailureCodes kRemoveFailures = AccountFailureCodes().permissionAs(GCI_UNAUTHORIZED);

} // namespace

GroupMembersModel::GroupMembersModel(ModelHost& client, const Korrin::User& user,
                                     Korrin::AuthHandler* authHandler,
                                     Korrin::UserManager* userManager, int groupId)
    : m_client(client), m_user(user), m_auth(authHandler), m_users(userManager), m_groupId(groupId),
      m_live(client)
{
    m_live.setListenerSteps([this] { subscribeListIfNecessary(); }, [this] { unsubscribeListIfNecessary(); });
}

GroupMembersModel::~GroupMembersModel() = default;

bool GroupMembersModel::checkElementType(int requestId, std::type_index elementType) const
{
    if (elementType == sGroupMemberType)
        return true;
    m_client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                             QStringLiteral("GroupMembersModel doesn't support operations on element type %1")
                                 .arg(QString::fromLatin1(elementType.name())));
    return false;
}

void GroupMembersModel::getElementList(const Request& request, std::type_index elementType, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!checkElementType(request.requestId, elementType))
        return;
    ModelHost* client = &m_client;
    const int id = request.requestId;
    m_auth->groupMembers(m_groupId, m_user)
        .thenValue([client, id, use = holdModelUse(shared_from_this())](const std::vector<Korrin::User>& members) {
            client->sendJson(id, serializeUsers(members));
        })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kListFailures);
        });
}

void GroupMembersModel::subscribeElementList(const Request& request, std::type_index elementType, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!checkElementType(request.requestId, elementType))
        return;
    const int id = request.requestId;
    auto self = shared_from_this();
    m_live.subscribeList(self, id, [this] { return m_auth->groupMembers(m_groupId, m_user); }, kListFailures,
                         [self, id](std::vector<Korrin::User> members) {
                             self->m_client.sendJson(id, serializeUsers(members));
                             // The first stream of a live model sets the list that later changes are
                             // compared with; the streams already open keep theirs, which the change
                             // events maintain.
                             if (!self->m_members)
                                 self->m_members = std::move(members);
                             return true;
                         });
}

void GroupMembersModel::unsubscribe(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_live.unsubscribe(requestId);
}

void GroupMembersModel::getElement(const Request& request, std::type_index, const QString&, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_client.sendErrorStatus(request.requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
}

void GroupMembersModel::subscribeElement(const Request& request, std::type_index, const QString&, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_client.sendErrorStatus(request.requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
}

void GroupMembersModel::getAsset(const Request& request, std::type_index, const QString&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_client.sendErrorStatus(request.requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
}

void GroupMembersModel::setElement(const Request& request, std::type_index, const QString&, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_client.sendErrorStatus(request.requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
}

void GroupMembersModel::createElement(const Request& request, std::type_index elementType,
                                      const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!checkElementType(request.requestId, elementType))
        return;
    const int id = request.requestId;
    if (!parameters.contains(QStringLiteral("id"))) {
        m_client.sendErrorStatus(id, GCI_BAD_REQUEST, QStringLiteral("Missing id parameter"));
        return;
    }
    const QVariant value = parameters.value(QStringLiteral("id"));
    bool ok = false;
    const int userId = value.toInt(&ok);
    if (!ok) {
        m_client.sendErrorStatus(id, GCI_BAD_REQUEST, QStringLiteral("User id %1 is not integer").arg(value.toString()));
        return;
    }
    ModelHost* client = &m_client;
    m_auth->addUserToGroup(userId, m_groupId, actingUserOf(m_user, request))
        .thenValue([client, id, use = holdModelUse(shared_from_this())](Futures::Unit) { client->sendOkStatus(id); })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kAddFailures);
        });
}

void GroupMembersModel::deleteElement(const Request& request, std::type_index elementType, const QString& elementId,
                                      const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!checkElementType(request.requestId, elementType))
        return;
    const int id = request.requestId;
    bool ok = false;
    const int userId = elementId.toInt(&ok, 10);
    if (!ok) {
        m_client.sendErrorStatus(id, GCI_BAD_REQUEST, QStringLiteral("User ID %1 is not an integer").arg(elementId));
        return;
    }
    ModelHost* client = &m_client;
    m_auth->removeUserFromGroup(userId, m_groupId, actingUserOf(m_user, request))
        .thenValue([client, id, use = holdModelUse(shared_from_this())](Futures::Unit) { client->sendOkStatus(id); })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kRemoveFailures);
        });
}

void GroupMembersModel::subscribeListIfNecessary()
{
    if (!m_live.isEmpty())
        return;
    Futures::Executor* mainThread = m_client.mainThreadExecutor();
    const std::weak_ptr<void> owner = m_live.listenerOwner();
    // Both on the main thread: the re-read of the members starts from there and its result is compared
    // with the member list there.
    m_users->groupChanged.addListener(owner, mainThread, [this](Korrin::Group group) {
        if (group.id == m_groupId)
            onGroupChanged();
    });
    m_users->groupDeleted.addListener(owner, mainThread, [this](int groupId) {
        if (groupId == m_groupId)
            onGroupDeleted();
    });
}

void GroupMembersModel::unsubscribeListIfNecessary()
{
    if (!m_live.isEmpty())
        return;
    const std::weak_ptr<void> owner = m_live.listenerOwner();
    m_users->groupChanged.removeListeners(owner);
    m_users->groupDeleted.removeListeners(owner);
    // An idle model learns of no change: the next first stream starts from the members it reads.
    m_members.reset();
}

void GroupMembersModel::onGroupChanged()
{
    auto self = shared_from_this();
    m_users->groupMembers(m_groupId)
        .via(m_client.mainThreadExecutor())
        .thenValue([self, use = holdModelUse(self)](const QList<Korrin::User>& members) {
            // Idle again, or the first stream has not yet read the members it starts from.
            if (self->m_live.isEmpty() || !self->m_members)
                return;
            std::vector<Korrin::User> current(members.begin(), members.end());
            std::vector<Korrin::User> added;
            std::vector<Korrin::User> removed;
            if (!compareUserLists(*self->m_members, current, added, removed))
                return;
            self->m_members = std::move(current);
            self->notifySubscribersOnGroupChanged(added, removed);
        })
        .thenError([use = holdModelUse(self)](Futures::exception_wrapper&&) {
            // A failed re-read sends nothing; the next change is compared with the list kept.
        });
}

void GroupMembersModel::onGroupDeleted()
{
    m_archived = true;
    m_live.sendStatusToList(GCI_NOT_FOUND, QStringLiteral("Group was deleted"));
}

bool GroupMembersModel::compareUserLists(const std::vector<Korrin::User>& previous,
                                         const std::vector<Korrin::User>& current, std::vector<Korrin::User>& added,
                                         std::vector<Korrin::User>& removed)
{
    const auto before = byId(previous);
    const auto after = byId(current);
    for (const auto& [id, user] : after)
        if (!before.count(id))
            added.push_back(*user);
    for (const auto& [id, user] : before)
        if (!after.count(id))
            removed.push_back(*user);
    return !added.empty() || !removed.empty();
}

void GroupMembersModel::notifySubscribersOnGroupChanged(const std::vector<Korrin::User>& added,
                                                        const std::vector<Korrin::User>& removed)
{
    QJsonArray change = serializeUsers(added);
    for (const Korrin::User& user : removed)
        change.append(QJsonObject{{QStringLiteral("id"), user.id}, {QStringLiteral("state"), QStringLiteral("deleted")}});
    m_live.sendToList(change);
}

} // namespace Calloway
