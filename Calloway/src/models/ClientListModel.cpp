/*
 * Answers requests for the list of connected clients by reading the connection's client-state
 * documents, whose names hold each client's details, and keeps subscribers told of changes. The
 * first subscription takes a cached list and starts listening for added, renamed or state-changed
 * documents. Each such event rebuilds the list, compares it with the cache, stores it and sends
 * just the difference, to list subscribers whole and to subscribers of one client as that client's
 * record. Once the last subscriber leaves, the listeners go and the cache is emptied. Request
 * handlers assert the main thread, and requests to create, change or delete are refused.
 */
#include "Calloway/models/ClientListModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "core/DocumentState.h"
#include "ferrow/BinaryData.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <algorithm>
#include <tuple>

namespace Calloway {

namespace {

constexpr const char* kModule = "Calloway";
// Used both to ask for the existing documents and to filter the added ones, so the two paths agree
// on what counts as a client.
const QByteArray kClientStateType = QByteArrayLiteral("client-state");

// Equality and order both rest on this tuple. The userId is left out, so a change of user id alone
// makes no difference between two records and sends nothing.
auto key(const ClientInfo& c)
{
    // "true before false" for the access: a read-only client sorts first.
    return std::make_tuple(c.clientId, c.version, c.installationName, c.state, !c.readOnly);
}

} // namespace

// The userId is not part of what subscribers get.
QJsonObject ClientInfo::toJson() const
{
    return QJsonObject{{"state", state},
                       {"id", clientId},
                       {"version", version},
                       {"installation_name", installationName},
                       {"access", readOnly ? "ro" : "rw"}};
}

bool operator==(const ClientInfo& a, const ClientInfo& b)
{
    return key(a) == key(b);
}

bool operator<(const ClientInfo& a, const ClientInfo& b)
{
    return key(a) < key(b);
}

// The map's keys are dropped, since each object carries its client id. Whole lists and differences
// share this form, so a subscriber tells a removal by the state "deleted" in the entry.
QJsonArray ClientsList::toJson() const
{
    QJsonArray list;
    for (const auto& entry : *this)
        list.append(entry.second.toJson());
    return list;
}

// Without an owner or a connection m_documents stays null; lists are then empty, lookups of a
// client answer "not found", and no listeners are set up.
ClientListModel::ClientListModel(ModelHost& backEnd, std::shared_ptr<ConnectionOwner> owner, const Korrin::User& user)
    : m_backEnd(backEnd), m_owner(std::move(owner)), m_user(user)
{
    m_connection = m_owner ? m_owner->connection() : nullptr;
    m_documents = m_connection ? m_connection->documents() : nullptr;
}

// The added-document listener captures this, so it must be removed before the object goes.
ClientListModel::~ClientListModel()
{
    if (m_listening)
        unsubscribeList();
}

std::set<int> ClientListModel::subscribers() const
{
    std::set<int> ids = m_listSubscribers;
    for (const auto& entry : m_clientSubscribers)
        ids.insert(entry.first);
    return ids;
}

// Fills record from the colon-separated document name. False, with record untouched, when there
// are fewer than five parts or the access is neither "ro" nor "rw".
bool ClientListModel::docInfoToClientInfo(const Korrin::DocumentInfo& info, ClientInfo& record)
{
    const QStringList parts = info.documentName().split(QLatin1Char(':'));
    if (parts.size() < 5) {
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Error, "client-state document name is too short");
        return false;
    }
    if (parts[3] != QLatin1String("ro") && parts[3] != QLatin1String("rw")) {
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Error, "Unsupported access type: %s",
                                parts[3].toUtf8().constData());
        return false;
    }
    // For example, "c1:7.2:88:ro:Desk:42" gives id "c1", version "7.2 [88]", read-only access,
    // installation "Desk" and user 42.
    record.clientId = parts[0];
    record.version = QStringLiteral("%1 [%2]").arg(parts[1], parts[2]);
    record.readOnly = parts[3] == QLatin1String("ro");
    record.installationName = parts[4];
    // The sixth part is optional: when absent, userId keeps the value the caller passed in; when
    // it is not a number, userId becomes 0.
    if (parts.size() > 5) {
        bool ok = false;
        const int userId = parts[5].toInt(&ok);
        record.userId = ok ? userId : 0;
    }
    switch (info.documentState()) {
    case Korrin::ActiveAutosave:
    case Korrin::DisabledAutosave:
        record.state = QStringLiteral("normal");
        break;
    case Korrin::Archived:
    case Korrin::Invalidated:
        record.state = QStringLiteral("deleted");
        break;
    // Other states leave record.state as the caller passed it.
    default:
        break;
    }
    return true;
}

// Archived documents are left out, which is how an archived client comes to be missing from the
// new list and reported as deleted. An Invalidated one stays listed, with the state "deleted".
// Names that cannot be parsed are skipped.
std::vector<std::pair<QByteArray, ClientInfo>> ClientListModel::listClientStateDocuments(
    const Korrin::Documents& documents)
{
    std::vector<std::pair<QByteArray, ClientInfo>> pairs;
    for (const auto& info : documents.documentsByType(kClientStateType)) {
        if (info->documentState() == Korrin::Archived)
            continue;
        ClientInfo record;
        if (docInfoToClientInfo(*info, record))
            pairs.emplace_back(info->documentId(), record);
    }
    return pairs;
}

// Gives the first record with that id. Moving it out is fine because the vector is a temporary of
// this loop.
std::optional<ClientInfo> ClientListModel::findClient(const Korrin::Documents* documents, const QString& clientId)
{
    if (documents) {
        for (auto& entry : listClientStateDocuments(*documents)) {
            if (entry.second.clientId == clientId)
                return std::move(entry.second);
        }
    }
    return std::nullopt;
}

// Online means having a client-state document that is not archived and whose name can be parsed;
// the record's state is not looked at.
bool ClientListModel::isClientOnline(const std::shared_ptr<Korrin::Documents>& documents, const QString& clientId)
{
    return findClient(documents.get(), clientId).has_value();
}

// Several documents may carry one client id. Records equal by key are kept once, so a repeated
// document does not show up twice.
ClientsList ClientListModel::buildClientList(const std::vector<std::pair<QByteArray, ClientInfo>>& pairs)
{
    ClientsList list;
    for (const auto& entry : pairs) {
        const ClientInfo& record = entry.second;
        const auto [begin, end] = list.equal_range(record.clientId);
        bool held = false;
        for (auto it = begin; it != end && !held; ++it)
            held = it->second == record;
        if (!held)
            list.emplace(record.clientId, record);
    }
    return list;
}

// For example, with a and b before, and a with a new version plus c after, the result is a's new
// record, b marked "deleted", and c.
ClientsList ClientListModel::clientListDiff(const ClientsList& before, const ClientsList& after)
{
    auto holds = [](const ClientsList& list, const QString& id, const ClientInfo& record) {
        const auto [begin, end] = list.equal_range(id);
        for (auto it = begin; it != end; ++it) {
            if (it->second == record)
                return true;
        }
        return false;
    };
    ClientsList diff;
    for (const auto& [id, record] : before) {
        // A client still listed under its id changed its record and is reported with the new one only.
        if (!holds(after, id, record) && after.find(id) == after.end()) {
            ClientInfo gone = record;
            gone.state = QStringLiteral("deleted");
            diff.emplace(id, gone);
        }
    }
    for (const auto& [id, record] : after) {
        if (!holds(before, id, record))
            diff.emplace(id, record);
    }
    return diff;
}

ClientsList ClientListModel::currentList() const
{
    return m_documents ? buildClientList(listClientStateDocuments(*m_documents)) : ClientsList();
}

void ClientListModel::getDocumentList(const Request& request, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_backEnd.sendJson(request.requestId, currentList().toJson());
}

void ClientListModel::subscribeDocumentList(const Request& request, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const ClientsList list = currentList();
    // The list is sent before the request joins m_listSubscribers, so the whole list comes ahead
    // of any difference.
    m_backEnd.sendUniqueJson(request.requestId, list.toJson());
    subscribeListIfNecessary();
    // Takes the very list just sent in place of the one subscribeListIfNecessary may have cached,
    // so the next difference starts from what this subscriber was given.
    m_cachedList = list;
    m_listSubscribers.insert(request.requestId);
}

void ClientListModel::getDocument(const Request& request, const QString& clientId, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const auto record = findClient(m_documents.get(), clientId)) {
        m_backEnd.sendJson(request.requestId, record->toJson());
        return;
    }
    m_backEnd.sendErrorStatus(request.requestId, GCI_NOT_FOUND, QStringLiteral("Client %1 was not found").arg(clientId));
}

// An unknown client gets the error status and no subscription is kept, so the request will not
// hear of that client if it appears later.
void ClientListModel::subscribeDocument(const Request& request, const QString& clientId, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const auto record = findClient(m_documents.get(), clientId)) {
        m_backEnd.sendUniqueJson(request.requestId, record->toJson());
        subscribeListIfNecessary();
        m_clientSubscribers.emplace(request.requestId, clientId);
        return;
    }
    m_backEnd.sendErrorStatus(request.requestId, GCI_NOT_FOUND, QStringLiteral("Client %1 was not found").arg(clientId));
}

// Answers with an error status and changes nothing, as do setDocument and deleteDocument: the
// model only reads these documents.
void ClientListModel::createDocument(const Request& request, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_backEnd.sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                              QStringLiteral("Creation of client state documents is not allowed"));
}

void ClientListModel::setDocument(const Request& request, const QString&, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_backEnd.sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                              QStringLiteral("Patching client state documents is not allowed"));
}

void ClientListModel::deleteDocument(const Request& request, const QString&, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_backEnd.sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                              QStringLiteral("Deleting client state documents is not allowed"));
}

void ClientListModel::unsubscribe(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // An id that neither table holds is ignored; otherwise the listeners may go with this last
    // subscriber.
    if (!m_listSubscribers.erase(requestId) && !m_clientSubscribers.erase(requestId))
        return;
    unsubscribeListIfNecessary();
}

void ClientListModel::subscribeListIfNecessary()
{
    if (m_listening || !m_documents)
        return;
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "ClientListModel # subscribeList");
    m_listening = true;
    // The cache starts as the list of now, so that the first change reports only what changed.
    m_cachedList = currentList();
    m_addedListener = m_documents->eventAddListener("document-added", this, Ostrel::Node::SYNCHRONOUS,
                                                    [this](const Ferrow::BinaryData& payload) {
                                                        Ferrow::BinaryData data = payload;
                                                        onDocumentAdded(data.readString());
                                                    });
    // The listener above covers only documents added from now on, so those already there are
    // followed here.
    for (const auto& info : m_documents->documentsByType(kClientStateType)) {
        if (info->documentState() != Korrin::Archived)
            subscribeForChanges(info);
    }
}

void ClientListModel::subscribeForChanges(const std::shared_ptr<Korrin::DocumentInfo>& info)
{
    const QByteArray id = info->documentId();
    // Following a document twice would add its listeners twice and handle each change twice.
    if (m_followed.count(id))
        return;
    m_followed.emplace(id, info);
    const std::weak_ptr<void> owner = m_lifetime.weak();
    // The listeners capture the id instead of the info, and both are registered under the
    // m_lifetime owner, by which they are later removed.
    info->onNameChanged.addListener(owner, [this, id](const QString&) { onDocumentChanged(id); });
    info->onStateChanged.addListener(owner, [this, id](Korrin::DocumentState) { onDocumentChanged(id); });
}

void ClientListModel::unsubscribeListIfNecessary()
{
    if (hasSubscribers() || !m_listening)
        return;
    unsubscribeList();
}

void ClientListModel::unsubscribeList()
{
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "ClientListModel # unsubscribeList");
    m_listening = false;
    if (m_documents && m_addedListener >= 0)
        m_documents->eventRemoveListener(m_addedListener);
    // Marks that no listener is registered, which the check above relies on.
    m_addedListener = -1;
    const std::weak_ptr<void> owner = m_lifetime.weak();
    for (const auto& entry : m_followed) {
        // m_followed does not keep the infos alive, so one that is already gone is skipped.
        if (const auto info = entry.second.lock()) {
            info->onNameChanged.removeListeners(owner);
            info->onStateChanged.removeListeners(owner);
        }
    }
    m_followed.clear();
    m_cachedList.clear();
}

void ClientListModel::onDocumentAdded(const QByteArray& documentId)
{
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "ClientListModel::onDocumentAdded # DocID: %s",
                            documentId.constData());
    const auto info = m_documents ? m_documents->findDocumentInfoById(documentId) : nullptr;
    if (!info || info->documentType() != kClientStateType)
        return;
    notifySubscribersOnDoc(info);
    subscribeForChanges(info);
}

// The id refers to the calling listener's captured copy, and notifySubscribersOnDoc may remove
// that listener, so do not read it after that call.
void ClientListModel::onDocumentChanged(const QByteArray& documentId)
{
    if (const auto info = m_documents ? m_documents->findDocumentInfoById(documentId) : nullptr)
        notifySubscribersOnDoc(info);
}

// The info only decides whether to stop following the document; what is sent comes from comparing
// whole lists. An event that leaves every record equal therefore sends nothing.
void ClientListModel::notifySubscribersOnDoc(const std::shared_ptr<Korrin::DocumentInfo>& info)
{
    if (info->documentState() == Korrin::Archived) {
        const std::weak_ptr<void> owner = m_lifetime.weak();
        info->onNameChanged.removeListeners(owner);
        info->onStateChanged.removeListeners(owner);
        m_followed.erase(info->documentId());
    }
    ClientsList list = currentList();
    const ClientsList diff = clientListDiff(m_cachedList, list);
    m_cachedList = std::move(list);
    if (diff.empty())
        return;
    for (int requestId : m_listSubscribers)
        m_backEnd.sendUniqueJson(requestId, diff.toJson());
    // Collected first: the statuses may lead to unsubscriptions.
    std::vector<std::pair<int, ClientInfo>> sends;
    // Subscribers whose client is not in the difference hear nothing.
    for (const auto& [requestId, clientId] : m_clientSubscribers) {
        const auto it = diff.find(clientId);
        if (it != diff.end())
            sends.emplace_back(requestId, it->second);
    }
    // Groups the messages by client id; requests for the same client keep the order in which they
    // were collected.
    std::stable_sort(sends.begin(), sends.end(),
                     [](const auto& a, const auto& b) { return a.second.clientId < b.second.clientId; });
    for (const auto& [requestId, record] : sends) {
        m_backEnd.sendJson(requestId, record.toJson());
        // A client that is gone sends two messages, its "deleted" record and then the error
        // status. The subscription itself stays in m_clientSubscribers until unsubscribe is
        // called.
        if (record.state == QLatin1String("deleted"))
            m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Client %1 gone").arg(record.clientId));
    }
}

} // namespace Calloway
