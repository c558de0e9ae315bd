#include "Calloway/models/GroupsModel.h"

#include "Calloway/models/ModelHost.h"

#include "accounts/AuthHandler.h"
#include "accounts/UserManager.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QJsonArray>

namespace Calloway {

namespace {

QJsonArray serializeGroups(const std::vector<Korrin::Group>& groups)
{
    QJsonArray array;
    for (const Korrin::Group& group : groups)
        array.append(GroupsModel::serializeGroup(group));
    return array;
}

QJsonObject deletedRecord(int groupId)
{
    return QJsonObject{{QStringLiteral("id"), groupId}, {QStringLiteral("state"), QStringLiteral("deleted")}};
}

// A list read refuses a blocked, unconfirmed or unapproved caller with 7; a read of one group knows
// only its missing group.
const AccountFailureCodes kListFailures = AccountFailureCodes().permissionAs(GCI_UNAUTHORIZED);
const AccountFailureCodes kGroupFailures =
    AccountFailureCodes().notFoundAs(GCI_NOT_FOUND).runtimeAs(GCI_INTERNAL_SERVER_ERROR);
const AccountFailureCodes kChangeFailures =
    AccountFailureCodes().permissionAs(GCI_UNAUTHORIZED).runtimeAs(GCI_BAD_REQUEST);

} // namespace

GroupsModel::GroupsModel(ModelHost& client, const Korrin::User& user, Korrin::AuthHandler* authHandler,
                         Korrin::UserManager* userManager)
    : m_client(client), m_user(user), m_auth(authHandler), m_users(userManager), m_live(client)
{
    m_live.setListenerSteps([this] { subscribeListIfNecessary(); }, [this] { unsubscribeListIfNecessary(); });
}

GroupsModel::~GroupsModel() = default;

QJsonObject GroupsModel::serializeGroup(const Korrin::Group& group)
{
    return QJsonObject{{QStringLiteral("id"), group.id},
                       {QStringLiteral("name"), group.name.isNull() ? QString(QLatin1String("")) : group.name},
                       {QStringLiteral("description"),
                        group.description.isNull() ? QString(QLatin1String("")) : group.description}};
}

Korrin::GroupFields GroupsModel::toGroupFields(const QVariantMap& parameters)
{
    Korrin::GroupFields fields;
    if (parameters.contains(QStringLiteral("name")))
        fields.name = parameters.value(QStringLiteral("name")).toString();
    if (parameters.contains(QStringLiteral("description")))
        fields.description = parameters.value(QStringLiteral("description")).toString();
    return fields;
}

std::optional<int> GroupsModel::groupId(int requestId, const QString& documentId) const
{
    bool ok = false;
    const int id = documentId.toInt(&ok, 10);
    if (!ok) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Group ID %1 is not an integer").arg(documentId));
        return std::nullopt;
    }
    return id;
}

void GroupsModel::getDocumentList(const Request& request, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    ModelHost* client = &m_client;
    const int id = request.requestId;
    m_auth->listGroups(m_user)
        .thenValue([client, id, use = holdModelUse(shared_from_this())](const std::vector<Korrin::Group>& groups) {
            client->sendJson(id, serializeGroups(groups));
        })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kListFailures);
        });
}

void GroupsModel::subscribeDocumentList(const Request& request, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int id = request.requestId;
    auto self = shared_from_this();
    m_live.subscribeList(self, id, [this] { return m_auth->listGroups(m_user); }, kListFailures,
                         [self, id](const std::vector<Korrin::Group>& groups) {
                             self->m_client.sendJson(id, serializeGroups(groups));
                             return true;
                         });
}

void GroupsModel::getDocument(const Request& request, const QString& documentId, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<int> group = groupId(request.requestId, documentId);
    if (!group)
        return;
    ModelHost* client = &m_client;
    const int id = request.requestId;
    m_auth->findGroupById(*group, m_user)
        .thenValue([client, id, use = holdModelUse(shared_from_this())](const Korrin::Group& found) {
            client->sendJson(id, serializeGroup(found));
        })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kGroupFailures);
        });
}

void GroupsModel::subscribeDocument(const Request& request, const QString& documentId, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<int> group = groupId(request.requestId, documentId);
    if (!group)
        return;
    const int id = request.requestId;
    auto self = shared_from_this();
    m_live.subscribeItem(self, id, *group, [this, group] { return m_auth->findGroupById(*group, m_user); },
                         kGroupFailures, [self, id](const Korrin::Group& found) {
                             self->m_client.sendJson(id, serializeGroup(found));
                             return true;
                         });
}

void GroupsModel::unsubscribe(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_live.unsubscribe(requestId);
}

void GroupsModel::createDocument(const Request& request, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    ModelHost* client = &m_client;
    const int id = request.requestId;
    m_auth->createGroup(toGroupFields(parameters), actingUserOf(m_user, request))
        .thenValue([client, id, use = holdModelUse(shared_from_this())](const Korrin::Group& group) {
            client->sendJson(id, serializeGroup(group));
        })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kChangeFailures);
        });
}

void GroupsModel::setDocument(const Request& request, const QString& documentId, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<int> group = groupId(request.requestId, documentId);
    if (!group)
        return;
    ModelHost* client = &m_client;
    const int id = request.requestId;
    m_auth->updateGroup(*group, toGroupFields(parameters), actingUserOf(m_user, request))
        .thenValue([client, id, use = holdModelUse(shared_from_this())](const Korrin::Group& changed) {
            client->sendJson(id, serializeGroup(changed));
        })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kChangeFailures);
        });
}

void GroupsModel::deleteDocument(const Request& request, const QString& documentId, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<int> group = groupId(request.requestId, documentId);
    if (!group)
        return;
    ModelHost* client = &m_client;
    const int id = request.requestId;
    m_auth->deleteGroup(*group, actingUserOf(m_user, request))
        .thenValue([client, id, use = holdModelUse(shared_from_this())](Futures::Unit) { client->sendOkStatus(id); })
        .thenError([client, id, use = holdModelUse(shared_from_this())](Futures::exception_wrapper&& failure) {
            answerAccountFailure(*client, id, failure, kChangeFailures);
        });
}

void GroupsModel::subscribeListIfNecessary()
{
    if (!m_live.isEmpty())
        return;
    Futures::Executor* mainThread = m_client.mainThreadExecutor();
    const std::weak_ptr<void> owner = m_live.listenerOwner();
    m_users->groupAdded.addListener(owner, mainThread,
                                    [this](Korrin::Group group) { notifySubscribersOnGroup(group); });
    m_users->groupChanged.addListener(owner, mainThread,
                                      [this](Korrin::Group group) { notifySubscribersOnGroup(group); });
    m_users->groupDeleted.addListener(owner, mainThread, [this](int id) { notifySubscribersOnGroupDeleted(id); });
}

void GroupsModel::unsubscribeListIfNecessary()
{
    if (!m_live.isEmpty())
        return;
    const std::weak_ptr<void> owner = m_live.listenerOwner();
    m_users->groupAdded.removeListeners(owner);
    m_users->groupDeleted.removeListeners(owner);
    m_users->groupChanged.removeListeners(owner);
}

void GroupsModel::notifySubscribersOnGroup(const Korrin::Group& group)
{
    const QJsonObject json = serializeGroup(group);
    m_live.sendToList(QJsonArray{json});
    m_live.sendToItem(group.id, json);
}

void GroupsModel::notifySubscribersOnGroupDeleted(int groupId)
{
    const QJsonObject record = deletedRecord(groupId);
    m_live.sendToList(QJsonArray{record});
    m_live.endItem(groupId, record, GCI_NOT_FOUND, QStringLiteral("Group %1 was deleted").arg(groupId));
}

} // namespace Calloway
