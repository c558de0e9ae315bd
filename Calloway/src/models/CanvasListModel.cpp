/*
 * Answers requests for the caller's canvas list and sends single canvas records and permissions to
 * subscribers. CanvasListModel itself only forwards to its private object D, checking the thread
 * first for document requests. D reads the canvases from the index of rootFolder, and either
 * builds the list as JSON in getCanvasList or assembles it from kept pieces of text in
 * canvasListText. Three subscription tables, for the list, for documents and for permissions,
 * together decide who counts as a subscriber.
 */
#include "Calloway/models/CanvasListModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/JsonSerializeHelpers.h"
#include "Calloway/models/CanvasListModelPrivate.h"
#include "Calloway/models/WidgetTreeModelWalk.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/DocumentModel.h"

#include "folders/ServerIndexRootFolder.h"
#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

#include "ferrow/ThreadAffinity.h"

#include <QJsonArray>

#include <algorithm>

namespace Calloway {

CanvasListModel::CanvasListModel(ModelHost& client, std::shared_ptr<ConnectionOwner> connectionOwner,
                                 const Korrin::User& user, std::shared_ptr<DocumentModel> serverIndexModel,
                                 std::shared_ptr<Brevia::ServerIndexRootFolder> rootFolder,
                                 Korrin::AuthHandler* authHandler)
    : d(std::make_unique<D>(client, std::move(connectionOwner), user, std::move(serverIndexModel),
                            std::move(rootFolder), authHandler))
{
}

// Defaulted here and not in the header, because unique_ptr needs the complete type of D to delete
// it.
CanvasListModel::~CanvasListModel() = default;

bool CanvasListModel::isGcAllowed() const
{
    return GarbageCollectable::isGcAllowed() && d->isGcAllowed();
}

void CanvasListModel::setActingUser(const Korrin::User& user) { d->setActingUser(user); }
const Korrin::User& CanvasListModel::actingUser() const { return d->actingUser(); }
bool CanvasListModel::hasSubscribers() const { return d->hasSubscribers(); }
bool CanvasListModel::hasSubscriber(int requestId) const { return d->hasSubscriber(requestId); }
bool CanvasListModel::hasUploadingAssets() const { return d->hasUploadingAssets(); }
std::set<int> CanvasListModel::subscribers() const { return d->subscribers(); }

void CanvasListModel::getDocumentList(const Request& request, const QVariantMap& parameters)
{
    // Checked before the private object is reached, since building the list and its kept text
    // takes no lock.
    FERROW_ASSERT_MAIN_THREAD();
    d->getDocumentList(request, parameters);
}

void CanvasListModel::subscribeDocumentList(const Request& request, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    d->subscribeDocumentList(request, parameters);
}

void CanvasListModel::unsubscribe(int requestId) { d->unsubscribe(requestId); }

void CanvasListModel::getDocument(const Request& request, const QString& documentId, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    d->getDocument(request, documentId, parameters);
}

void CanvasListModel::subscribeDocument(const Request& request, const QString& documentId,
                                        const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    d->subscribeDocument(request, documentId, parameters);
}

void CanvasListModel::createDocument(const Request& request, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    d->createDocument(request, parameters);
}

void CanvasListModel::setDocument(const Request& request, const QString& documentId, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    d->setDocument(request, documentId, parameters);
}

void CanvasListModel::deleteDocument(const Request& request, const QString& documentId, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    d->deleteDocument(request, documentId, parameters);
}

// The parameters have the same names as the members and hide them in the constructor's body: after
// the moves, rootFolder, connectionOwner and serverIndexModel would name the emptied parameters
// there.
CanvasListModel::D::D(ModelHost& client, std::shared_ptr<ConnectionOwner> connectionOwner, const Korrin::User& user,
                      std::shared_ptr<DocumentModel> serverIndexModel,
                      std::shared_ptr<Brevia::ServerIndexRootFolder> rootFolder, Korrin::AuthHandler* authHandler)
    : client(client)
    , authHandler(authHandler)
    , rootFolder(std::move(rootFolder))
    , connectionOwner(std::move(connectionOwner))
    , actingUser_(user)
    , serverIndexModel(std::move(serverIndexModel))
{
}

CanvasListModel::D::~D()
{
    // This body runs before any member is destroyed, so the text cache is reset while rootFolder
    // is still held.
    texts.reset();
    unsubscribeList();
}

// Asks the root folder on each call and keeps no pointer, so callers get the index it has at that
// moment. rootFolder must not be null.
Quillon::ServerIndex* CanvasListModel::D::index() const
{
    return rootFolder->index();
}

bool CanvasListModel::D::hasListSubscriber(int id) const
{
    return canvasTreeSubscriptions.get<bySubscriber>().count(id) > 0;
}

bool CanvasListModel::D::hasDocSubscriber(int id) const
{
    return canvasSubscriptions.get<bySubscriber>().count(id) > 0;
}

bool CanvasListModel::D::hasPermissionsSubscriber(int id) const
{
    return permissionsSubscriptions.get<bySubscriber>().count(id) > 0;
}

// A new kind of subscription has to be added here, in hasSubscriber and in subscribers, or the
// three would disagree about who is subscribed.
bool CanvasListModel::D::noSubscribers() const
{
    return canvasTreeSubscriptions.empty() && canvasSubscriptions.empty() && permissionsSubscriptions.empty();
}

bool CanvasListModel::D::hasSubscribers() const
{
    return !noSubscribers();
}

bool CanvasListModel::D::hasSubscriber(int requestId) const
{
    return hasListSubscriber(requestId) || hasDocSubscriber(requestId) || hasPermissionsSubscriber(requestId);
}

std::set<int> CanvasListModel::D::subscribers() const
{
    // A set, so a request found in more than one table is reported once: id 4 in both the list and
    // the permissions table gives a single 4.
    std::set<int> ids;
    for (const auto& info : canvasTreeSubscriptions)
        ids.insert(info.subscriberId);
    for (const auto& info : canvasSubscriptions)
        ids.insert(info.subscriberId);
    for (const auto& info : permissionsSubscriptions)
        ids.insert(info.subscriberId);
    return ids;
}

// Walks the tree, keeps the entries that the index also finds by id, and sorts them by name and
// then folder id.
CanvasList CanvasListModel::D::getCanvasList() const
{
    // The index keeps its canvases by id without handing the map out; its tree holds the same entries.
    Quillon::ServerIndex* serverIndex = index();
    CanvasList list;
    visitTreePreOrder(serverIndex, [serverIndex, &list](Korrin::Element* element) {
        const auto* entry = dynamic_cast<const Quillon::CanvasDocument*>(element);
        // The cast is null for elements that are not canvases. Comparing the found entry with this
        // one also means that, of two tree entries with the same id, only the one the index
        // returns is listed.
        if (entry && !entry->canvasId().isEmpty() && serverIndex->findByCanvasId(entry->canvasId()) == entry)
            list.emplace_back(entry);
        return true;
    });
    // Orders "Plan" in folder b, "Art", and "Plan" in folder a as Art, Plan in a, Plan in b. Names
    // compare by character code, so "Zoo" comes before "art"; entries equal in both keys keep
    // their tree order.
    std::stable_sort(list.begin(), list.end(), [](const CanvasInfo& a, const CanvasInfo& b) {
        if (a.name != b.name)
            return a.name < b.name;
        return a.folderId < b.folderId;
    });
    return list;
}

namespace {

// Keeps the order of the list; an empty list gives an empty array.
QJsonArray toJsonArray(const CanvasList& list)
{
    QJsonArray array;
    for (const CanvasInfo& info : list)
        array.append(info.toJson());
    return array;
}

} // namespace

// The parameters are ignored. Both branches list the same canvases in the same order, so the
// choice only decides whether kept text is used.
void CanvasListModel::D::getDocumentList(const Request& request, const QVariantMap&)
{
    if (TreeTextCache::keeping())
        client.sendRawData(request.requestId, canvasListText());
    else
        client.sendJson(request.requestId, toJsonArray(getCanvasList()));
}

// Returns the kept list text if there is one; otherwise collects and sorts the canvases and joins
// their records, reusing the text of single entries where it can.
QByteArray CanvasListModel::D::canvasListText()
{
    static const std::type_index kCanvases(typeid(Quillon::CanvasDocument));
    Quillon::ServerIndex* serverIndex = index();
    // The watch and the two signals below are set up only when the index is not yet the watched
    // one, so repeated calls don't connect them again.
    if (!texts.isWatching(serverIndex)) {
        texts.watch(serverIndex, nullptr);
        // The list holds the canvases the index finds by id; a canvas enters or leaves that table when
        // the document channel lists it or not, without a change of the tree.
        texts.dropListsOn(serverIndex->canvasAdded);
        texts.dropListsOn(serverIndex->canvasErased);
    }
    // The key must be the one given to finish() below, or the finished list would not be found on
    // the next call.
    if (const QByteArray* kept = texts.list(kCanvases))
        return *kept;
    // The entries in the order of getCanvasList, with the keys it sorts by.
    struct Listed {
        // Points into the index's tree and is used only within this call.
        const Quillon::CanvasDocument* entry;
        QString name;
        QString folderId;
    };
    std::vector<Listed> listed;
    visitTreePreOrder(serverIndex, [serverIndex, &listed](Korrin::Element* element) {
        const auto* entry = dynamic_cast<const Quillon::CanvasDocument*>(element);
        // The same test as in getCanvasList; the two must change together, or the list would
        // depend on whether texts are kept.
        if (entry && !entry->canvasId().isEmpty() && serverIndex->findByCanvasId(entry->canvasId()) == entry)
            listed.push_back(Listed{entry, entry->canvasName.value(), QString::fromUtf8(entry->folderId())});
        return true;
    });
    // The same order as in getCanvasList, on keys copied out beforehand, so that sorting needs no
    // CanvasInfo.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.name != b.name)
            return a.name < b.name;
        return a.folderId < b.folderId;
    });
    TreeTextCache::ListText text(texts, true);
    for (const Listed& one : listed) {
        // CanvasInfo and its JSON are built only for entries whose text appendKept could not
        // supply: with 200 canvases and one such entry, one record is built.
        if (!text.appendKept(one.entry))
            text.append(one.entry, [&one](Calloway::CompactJsonWriter& json) { json.object(CanvasInfo(one.entry).toJson()); });
    }
    return text.finish(&kCanvases);
}

// Sends the same record as sendCanvasInfo, but through sendUniqueJson.
void CanvasListModel::D::notifySubscriberOnDoc(int requestId, const Quillon::CanvasDocument* entry)
{
    client.sendUniqueJson(requestId, CanvasInfo(entry).toJson());
}

void CanvasListModel::D::sendCanvasInfo(int requestId, const Quillon::CanvasDocument* entry)
{
    client.sendJson(requestId, CanvasInfo(entry).toJson());
}

void CanvasListModel::D::sendEntryInfoByTitle(int requestId, const std::shared_ptr<Brevia::Folder>& folder,
                                              const QString& title)
{
    const auto entry = Brevia::Folder::entryByTitle(folder, title, Brevia::Folder::Entry::CanvasEntry);
    // Null both when no entry has the title and when the element is of another type, so either
    // case ends in the not-found reply.
    const auto* canvas = entry ? dynamic_cast<const Quillon::CanvasDocument*>(*entry->element) : nullptr;
    if (canvas) {
        sendCanvasInfo(requestId, canvas);
        return;
    }
    // Both texts go into one arg() call, which replaces the markers in a single pass, so a title
    // that itself contains "%2" stays as it is.
    client.sendErrorStatus(
        requestId, GCI_NOT_FOUND,
        QStringLiteral("Canvas with the title %1 was not found inside folder %2").arg(title, folder->folderName()));
}

// Reads nothing from the index; the caller passes the permissions, link permission and threshold
// to be sent.
void CanvasListModel::D::notifySubscriberOnPermissions(int requestId, const Korrin::ResourcePermissions& permissions,
                                                       Korrin::Permission link, int inheritedThreshold)
{
    client.sendUniqueJson(requestId, serializeCanvasPermissions(permissions, link, inheritedThreshold));
}

} // namespace Calloway
