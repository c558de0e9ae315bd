/*
 * Serves the read and stream side of the folder requests from the server index and passes index
 * events on to the open streams. A request is checked for its type, reads the tree through
 * index(), which gives null once the index is gone, and is answered with objects built by toJson.
 * A subscription sends the current state first, then puts the tree listeners in place and records
 * the request id in one of three registries: list, folder or permissions. Index events reach the
 * notify methods, which scan those registries to find whom to tell. Once the registries are empty,
 * unsubscribing takes the listeners off again.
 */
#include "Calloway/models/ServerIndexModel.h"
#include "Calloway/models/CanvasRecord.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonSerializeHelpers.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "folders/ServerIndexRootFolder.h"
#include "quillon/serverindex/ServerIndex.h"

#include <functional>
#include <vector>

namespace Calloway {

namespace {

constexpr const char* kModule = "Calloway";

// Looks the folder up under its own id and compares the pointers. A folder object that the index
// does not return for that id counts as detached, even if a different object now holds the id.
bool isAttached(const Quillon::ServerIndex& index, const Quillon::ServerIndexFolder* folder)
{
    return index.findByFolderId(folder->name()) == folder;
}

// Visits a folder before its children. The starting folder is not tested for attachment; a
// detached child is skipped together with everything below it. With a root holding A (which holds
// B) and a detached C, the visitor sees root, A, B.
void visitTree(const Quillon::ServerIndex& index, const Quillon::ServerIndexFolder& folder,
               const std::function<void(const Quillon::ServerIndexFolder&)>& visitor)
{
    visitor(folder);
    for (Ostrel::Attribute* child : folder.attributes()) {
        // Attributes are of mixed kinds; the cast gives null for those that are not folders, and
        // they are passed over.
        const auto* sub = dynamic_cast<const Quillon::ServerIndexFolder*>(child);
        if (sub && isAttached(index, sub))
            visitTree(index, *sub, visitor);
    }
}

} // namespace

ServerIndexModel::ServerIndexModel(ModelHost& backEnd, std::shared_ptr<ConnectionOwner> owner, const Korrin::User& user,
                                   const std::shared_ptr<Korrin::DocumentConnection>& connection,
                                   std::shared_ptr<Korrin::AuthHandler> authHandler)
    : m_backEnd(backEnd), m_authHandler(std::move(authHandler)), m_owner(std::move(owner)), m_user(user)
{
    // A null connection or a document root of another type leaves index null. The root folder is
    // still created, and m_indexLifetime stays empty, which counts as expired, so index() returns
    // null and list reads give an empty array.
    auto* index = connection ? dynamic_cast<Quillon::ServerIndex*>(connection->documentRoot()) : nullptr;
    m_root = Brevia::ServerIndexRootFolder::create(index);
    if (index)
        m_indexLifetime = index->lifetime();
}

ServerIndexModel::~ServerIndexModel()
{
    // The registries must be emptied first, because unsubscribeTreeIfNecessary returns early while
    // any subscriber is left. The listeners capture a raw this, so they have to come off here,
    // while m_root and m_lifetime still exist.
    if (m_listening) {
        m_listSubscribers.clear();
        m_folderSubscribers.clear();
        m_permissionsSubscribers.clear();
        unsubscribeTreeIfNecessary();
    }
}

QString ServerIndexModel::docId() const
{
    // Each link of the chain may be null; the result is then a null QString.
    const auto connection = m_root ? m_root->documentConnection() : nullptr;
    const auto info = connection ? connection->documentInfo() : nullptr;
    return info ? QString::fromUtf8(info->documentId()) : QString();
}

// Tests the lifetime token before asking m_root, so a pointer to an expired index is not handed
// out. Callers fetch the index anew on each use and must handle null.
Quillon::ServerIndex* ServerIndexModel::index() const
{
    return m_indexLifetime.expired() || !m_root ? nullptr : m_root->index();
}

bool ServerIndexModel::hasSubscribers() const
{
    return !m_listSubscribers.empty() || !m_folderSubscribers.empty() || !m_permissionsSubscribers.empty();
}

bool ServerIndexModel::hasSubscriber(int requestId) const
{
    return hasListSubscriber(requestId) || hasFolderSubscriber(requestId) || hasPermissionsSubscriber(requestId);
}

std::set<int> ServerIndexModel::subscribers() const
{
    // Merging into a set leaves the ids sorted and unique: list ids {1, 4} and folder ids {2, 4}
    // give {1, 2, 4}.
    std::set<int> ids = m_listSubscribers;
    for (const auto& entry : m_folderSubscribers)
        ids.insert(entry.first);
    for (const auto& entry : m_permissionsSubscribers)
        ids.insert(entry.first);
    return ids;
}

// The REST id is the folder's name(), while the REST name is its folderName value. The state is
// fixed here; the "deleted" state is written only by notifySubscribersOnFolderErased, which builds
// its own object.
QJsonObject ServerIndexModel::toJson(const Quillon::ServerIndexFolder& folder)
{
    // A folder whose host is not itself a folder gets an empty folder_id.
    const auto* holder = dynamic_cast<const Quillon::ServerIndexFolder*>(folder.host());
    return QJsonObject{{"id", QString::fromUtf8(folder.name())},
                       {"name", folder.folderName.value()},
                       {"folder_id", holder ? QString::fromUtf8(holder->name()) : QString()},
                       {"state", "normal"},
                       {"access", accessLevelName(int(folder.localAccess.value()))},
                       {"in_trash", folder.localInTrash.value()}};
}

QJsonArray ServerIndexModel::folderList() const
{
    QJsonArray list;
    // The index is itself a folder, so it is passed both as the lookup table and as the start of
    // the walk. Without an index the list is empty rather than an error.
    if (const auto* tree = index())
        visitTree(*tree, *tree, [&list](const Quillon::ServerIndexFolder& folder) { list.append(toJson(folder)); });
    return list;
}

// A missing action and an unknown one both give None; only the unknown one is logged. The
// comparison is case-sensitive, so "Rename" is unknown. Duplicate has no text form here:
// setElement derives it from a copy into the folder's own parent.
FolderTreeAction ServerIndexModel::parseAction(const QVariantMap& parameters)
{
    const auto it = parameters.find(QStringLiteral("action"));
    if (it == parameters.end())
        return FolderTreeAction::None;
    const QString action = it->toString();
    if (action == QLatin1String("rename"))
        return FolderTreeAction::Rename;
    if (action == QLatin1String("move"))
        return FolderTreeAction::Move;
    if (action == QLatin1String("copy"))
        return FolderTreeAction::Copy;
    if (action == QLatin1String("permissions"))
        return FolderTreeAction::Permissions;
    if (action == QLatin1String("children"))
        return FolderTreeAction::Children;
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Warning, "Unknown action: %s, use the default one",
                            action.toUtf8().constData());
    return FolderTreeAction::None;
}

// On false the error status has already been sent, so the caller must return without answering
// again.
bool ServerIndexModel::acceptType(const Request& request, std::type_index type)
{
    if (type == sServerIndexFolderType)
        return true;
    m_backEnd.sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                              QStringLiteral("ServerIndex doesn't support operations on element type %1")
                                  .arg(serverLevelTypeName(type)));
    return false;
}

void ServerIndexModel::sendFailure(int requestId, const Futures::exception_wrapper& failure)
{
    m_backEnd.sendErrorStatus(requestId, failure);
}

// The future is already complete on return and holds a JSON copy, so nothing refers to the folder
// afterwards. A missing index and an unknown id give the same GCI_NOT_FOUND.
Futures::Future<QJsonObject> ServerIndexModel::getFolderImpl(const QString& folderId) const
{
    const auto* tree = index();
    const auto* folder = tree ? tree->findByFolderId(folderId.toUtf8()) : nullptr;
    if (!folder)
        return Futures::makeFuture<QJsonObject>(
            RestapiError(QStringLiteral("Folder %1 not found").arg(folderId), GCI_NOT_FOUND));
    return Futures::makeFuture(toJson(*folder));
}

void ServerIndexModel::getElementList(const Request& request, std::type_index type, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (acceptType(request, type))
        m_backEnd.sendJson(request.requestId, folderList());
}

void ServerIndexModel::getElement(const Request& request, std::type_index type, const QString& id,
                                  const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!acceptType(request, type))
        return;
    // Both reads return the same future type, so one continuation serves them. Actions other than
    // permissions, unknown ones included, read the plain folder.
    auto read = parseAction(parameters) == FolderTreeAction::Permissions ? getPermissions(id) : getFolderImpl(id);
    std::move(read).thenTry([use = Use(*this), requestId = request.requestId](Futures::Try<QJsonObject>&& result) {
        if (result.hasValue())
            use->m_backEnd.sendJson(requestId, result.value());
        else
            use->sendFailure(requestId, result.exception());
    });
}

void ServerIndexModel::getAsset(const Request& request, std::type_index type, const QString& id)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_backEnd.sendErrorStatus(
        request.requestId, GCI_INTERNAL_SERVER_ERROR,
        QStringLiteral("ServerIndex doesn't support operations on assets. WidgetType: %1, WidgetId: %2")
            .arg(serverLevelTypeName(type), id));
}

void ServerIndexModel::subscribeElementList(const Request& request, std::type_index type, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!acceptType(request, type))
        return;
    // The snapshot goes out before the id is registered, so the stream starts with the full array;
    // later events bring arrays of one folder.
    m_backEnd.sendUniqueJson(request.requestId, folderList());
    subscribeTreeIfNecessary();
    m_listSubscribers.insert(request.requestId);
}

void ServerIndexModel::subscribeElement(const Request& request, std::type_index type, const QString& id,
                                        const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!acceptType(request, type))
        return;
    // Worked out once and captured, because the continuation needs it again to pick the registry.
    const bool permissions = parseAction(parameters) == FolderTreeAction::Permissions;
    auto read = permissions ? getPermissions(id) : getFolderImpl(id);
    // The id is kept as UTF-8 bytes, the form of folder->name() that the notify methods compare it
    // with.
    std::move(read).thenTry([use = Use(*this), requestId = request.requestId, folderId = id.toUtf8(),
                             permissions](Futures::Try<QJsonObject>&& result) {
        ServerIndexModel& model = *use;
        // A failed read ends the request before anything is registered, so it cannot leave
        // listeners on the tree without a subscriber.
        if (!result.hasValue()) {
            model.sendFailure(requestId, result.exception());
            return;
        }
        model.m_backEnd.sendUniqueJson(requestId, result.value());
        model.subscribeTreeIfNecessary();
        auto& registry = permissions ? model.m_permissionsSubscribers : model.m_folderSubscribers;
        // emplace leaves an existing entry alone: a request id already in this registry keeps its
        // first folder.
        registry.emplace(requestId, folderId);
    });
}

void ServerIndexModel::unsubscribe(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The chain stops at the first registry that held the id, which relies on an id being in one
    // registry only. An unknown id changes nothing.
    if (m_listSubscribers.erase(requestId) || m_folderSubscribers.erase(requestId) ||
        m_permissionsSubscribers.erase(requestId))
        unsubscribeTreeIfNecessary();
}

// Can be called for every subscription, since m_listening makes repeated calls do nothing. Without
// an index the flag stays false, so the next subscription tries again.
void ServerIndexModel::subscribeTreeIfNecessary()
{
    if (m_listening)
        return;
    auto* tree = index();
    if (!tree)
        return;
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "ServerIndexModel # subscribeTreeIfNecessary");
    // The token ties the four listeners to this model; unsubscribeTreeIfNecessary passes the same
    // token to remove them.
    const std::weak_ptr<void> owner = m_lifetime.weak();
    tree->folderAdded.addListener(owner, [this](Quillon::ServerIndexFolder* folder) {
        notifySubscribersOnFolder(folder);
    });
    tree->folderChanged.addListener(owner, [this](Quillon::ServerIndexFolder* folder) {
        notifySubscribersOnFolder(folder);
    });
    // The former parent's id is not needed, as the folder object sent carries the new folder_id.
    tree->folderReparented.addListener(owner, [this](Quillon::ServerIndexFolder* folder, const QByteArray&) {
        notifySubscribersOnFolder(folder);
    });
    tree->folderErased.addListener(owner, [this](Quillon::ServerIndexFolder* folder, Quillon::ServerIndexFolder*) {
        notifySubscribersOnFolderErased(folder->name());
    });
    m_listening = true;
}

void ServerIndexModel::unsubscribeTreeIfNecessary()
{
    if (hasSubscribers() || !m_listening)
        return;
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "ServerIndexModel # unsubscribeTreeIfNecessary");
    // Cleared before the index is fetched, so the flag is also reset when the index has gone and
    // there is nothing to remove the listeners from.
    m_listening = false;
    auto* tree = index();
    if (!tree)
        return;
    const std::weak_ptr<void> owner = m_lifetime.weak();
    tree->folderAdded.removeListeners(owner);
    tree->folderChanged.removeListeners(owner);
    tree->folderReparented.removeListeners(owner);
    tree->folderErased.removeListeners(owner);
}

// List streams get every change, wrapped in an array to match the shape of their first answer;
// folder streams get the bare object, and only for their own folder.
void ServerIndexModel::notifySubscribers(const QByteArray& folderId, const QJsonObject& object)
{
    for (int requestId : m_listSubscribers)
        m_backEnd.sendUniqueJson(requestId, QJsonArray{object});
    for (const auto& [requestId, id] : m_folderSubscribers) {
        if (id == folderId)
            m_backEnd.sendUniqueJson(requestId, object);
    }
}

void ServerIndexModel::notifySubscribersOnFolder(Quillon::ServerIndexFolder* folder)
{
    const QByteArray folderId = folder->name();
    notifySubscribers(folderId, toJson(*folder));
    // Looks for a watcher first, so that the permissions are serialized only when someone needs
    // them, and then once for all watchers.
    bool watched = false;
    for (const auto& entry : m_permissionsSubscribers)
        watched = watched || entry.second == folderId;
    if (!watched)
        return;
    const QJsonObject permissions = serializePermissions(folder->localEffectivePermissions.value(), folder->depth());
    for (const auto& [requestId, id] : m_permissionsSubscribers) {
        if (id == folderId)
            m_backEnd.sendUniqueJson(requestId, permissions);
    }
}

// List and folder streams first get an object with just the id and the "deleted" state. Folder
// streams then also get GCI_NOT_FOUND, permission streams get only GCI_FORBIDDEN, and list streams
// get no status because the rest of the tree is still theirs to follow.
void ServerIndexModel::notifySubscribersOnFolderErased(const QByteArray& folderId)
{
    const QString id = QString::fromUtf8(folderId);
    notifySubscribers(folderId, QJsonObject{{"id", id}, {"state", "deleted"}});
    // The ids are collected first: an ended request may be unsubscribed while the statuses go out.
    auto watching = [&folderId](const std::map<int, QByteArray>& registry) {
        std::vector<int> ids;
        for (const auto& [requestId, watched] : registry) {
            if (watched == folderId)
                ids.push_back(requestId);
        }
        return ids;
    };
    // Both id lists are complete before the first status is sent, so an unsubscribe during the
    // first loop does not disturb the second.
    const auto folderStreams = watching(m_folderSubscribers);
    const auto permissionStreams = watching(m_permissionsSubscribers);
    for (int requestId : folderStreams)
        m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Folder %1 was deleted").arg(id));
    for (int requestId : permissionStreams)
        m_backEnd.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("Can't get permissions of node %1").arg(id));
}

} // namespace Calloway
