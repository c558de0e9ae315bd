/*
 * Holds the list of documents together with an index by id, and passes news of them to listeners
 * and to the registered handlers. Adding a document registers it, gives it its node types,
 * optionally stores it and then announces it; deleting archives and announces it first, then
 * unregisters it and removes it from storage. Handlers are held weakly, and entries of dead ones
 * are dropped while walking or removing. While the stored documents are being listed, list
 * requests wait in a queue that is answered when the listing flag is cleared. The action map
 * document, set up by init, listens to the deletions and drops its entries for deleted documents.
 */
#include "documents/ServerDocuments.h"

#include "core/DocumentState.h"
#include "core/ListRoom.h"
#include "documents/DocumentInfoReceiver.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentHost.h"
#include "documents/ServerNode.h"
#include "core/Uuid.h"
#include "documents/DocumentStorage.h"
#include "documents/json/JSONStorageDocument.h"
#include "ferrow/ThreadAffinity.h"

#include "ferrow/Trace.h"

#include <algorithm>

namespace Korrin {

namespace {

constexpr char kActionMapType[] = "vantor-action";

} // namespace

ServerDocuments::ServerDocuments(std::weak_ptr<ServerDocumentHost> host) : m_host(std::move(host)) {}

Futures::Future<Futures::Unit> ServerDocuments::init()
{
    FERROW_ASSERT_MAIN_THREAD();
    createVantorActionMapIfNecessary();
    // The server index is merged, opened or created here once it is built; until then there is
    // nothing to wait for.
    return Futures::makeFuture(Futures::Unit());
}

void ServerDocuments::setDbListingInProgress(bool inProgress)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_dbListingInProgress = inProgress;
    if (inProgress)
        return;
    std::vector<std::weak_ptr<DocumentInfoReceiver>> pending;
    // The queue is emptied before any handler is called, so a request queued during these calls
    // lands in a fresh list and not in the one being walked.
    pending.swap(m_pendingListRequests);
    for (const std::weak_ptr<DocumentInfoReceiver>& weak : pending) {
        // A handler that went away while its request waited is skipped.
        if (const std::shared_ptr<DocumentInfoReceiver> handler = weak.lock())
            handler->sendDocumentList();
    }
}

bool ServerDocuments::addDocument(const std::shared_ptr<ServerDocument>& document, bool store)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The duplicate test comes before any change, so a refused document leaves the list, the index
    // and storage as they were.
    if (findDocumentById(document->id())) {
        Ferrow::Trace::warning("ServerDocuments::addDocument # Already present %s", document->id().constData());
        return false;
    }
    m_documents.push_back(document);
    m_byId.insert(document->id(), document);
    // Set before the storing step, which tests for node types; a document of an unknown type gets
    // null here and is registered but not stored.
    document->setNodeTypes(m_types.documentType(document->documentType()));
    // Trouble in this step is only logged. The document stays registered, is announced and the
    // method still returns true.
    if (store) {
        const std::shared_ptr<ServerDocumentHost> host = m_host.lock();
        const std::shared_ptr<DocumentStorage> storage = host ? host->documentStorage() : nullptr;
        if (!host)
            Ferrow::Trace::error("ServerDocuments::addDocument # Missing the server object");
        else if (!document->nodeTypes())
            Ferrow::Trace::warning("ServerDocuments::addDocument # Document node types not defined");
        else if (storage)
            document->addToStorage(storage);
    }
    // During the listing no information goes out document by document, but the documentAdded event
    // below is raised all the same.
    if (document->isStored() && !m_dbListingInProgress)
        distributeDocumentInfo(document);
    documentAdded.raise(document);
    return true;
}

void ServerDocuments::deleteDocument(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The argument may refer to an element of m_documents itself, which the erase below would
    // overwrite or destroy; this copy keeps the document alive to the end.
    const std::shared_ptr<ServerDocument> keep = document;
    // The state changes before the handlers are told, so they are handed the document after its
    // archiving.
    keep->changeDocumentState(Archived, NoStateChangeFlags);
    distributeDocumentInfo(keep);
    // Raised while the document is still registered, so a listener can still find it by its id.
    documentDeleted.raise(keep->id(), keep->documentType());
    m_documents.erase(std::remove(m_documents.begin(), m_documents.end(), keep), m_documents.end());
    const auto indexed = m_byId.constFind(keep->id());
    // The entry is removed only when it points to this very document, since the same id may by now
    // lead to another one.
    if (indexed != m_byId.constEnd() && indexed.value().lock() == keep)
        m_byId.remove(keep->id());
    const std::shared_ptr<ServerDocumentHost> host = m_host.lock();
    // Without a host the document is still unregistered and announced, but storage is not asked to
    // delete it.
    if (!host)
        return;
    if (const std::shared_ptr<DocumentStorage> storage = host->documentStorage())
        storage->deleteDocument(keep);
    host->documentDeleted(keep->id());
}

std::shared_ptr<ServerDocument> ServerDocuments::findDocumentById(const QByteArray& id) const
{
    const auto indexed = m_byId.constFind(id);
    if (indexed != m_byId.constEnd()) {
        // The index holds the id a document was added with. An entry whose document is gone or has
        // since taken another id is ignored, and the walk below decides.
        if (std::shared_ptr<ServerDocument> document = indexed.value().lock(); document && document->id() == id)
            return document;
    }
    // A document whose id was set after it was added is found by the walk.
    for (const std::shared_ptr<ServerDocument>& document : m_documents) {
        if (document->id() == id)
            return document;
    }
    return nullptr;
}

std::shared_ptr<ServerDocument> ServerDocuments::findDocumentByName(const QString& name) const
{
    const QString wanted = name.toLower();
    for (const std::shared_ptr<ServerDocument>& document : m_documents) {
        // Archived documents are passed over, so a name becomes free for look-ups once its
        // document is archived.
        if (document->documentState() != Archived && document->name().toLower() == wanted)
            return document;
    }
    return nullptr;
}

void ServerDocuments::addHandler(const std::shared_ptr<DocumentInfoReceiver>& handler)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_handlers.push_back(handler);
}

void ServerDocuments::removeHandler(const DocumentInfoReceiver* handler)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Compares addresses only, and clears expired entries in the same pass.
    std::erase_if(m_handlers, [handler](const std::weak_ptr<DocumentInfoReceiver>& weak) {
        const std::shared_ptr<DocumentInfoReceiver> entry = weak.lock();
        return !entry || entry.get() == handler;
    });
    giveBackListRoom(m_handlers);
}

void ServerDocuments::sendDocumentList(const std::shared_ptr<DocumentInfoReceiver>& handler)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_dbListingInProgress)
        m_pendingListRequests.push_back(handler);
    else
        handler->sendDocumentList();
}

// Walks the handlers in order, dropping the entries of handlers that are gone; the list is read
// again after each call, since a handler may register another meanwhile.
template <typename F>
void ServerDocuments::forEachHandler(F&& f)
{
    for (std::size_t i = 0; i < m_handlers.size();) {
        // The locked pointer keeps the handler alive during the call, even if its last other owner
        // lets go meanwhile.
        if (const std::shared_ptr<DocumentInfoReceiver> handler = m_handlers[i].lock()) {
            f(*handler);
            ++i;
        } else {
            // The index stays where it is, because the erase moves the next entry into position i.
            m_handlers.erase(m_handlers.begin() + std::ptrdiff_t(i));
        }
    }
}

void ServerDocuments::distributeDocumentInfo(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    forEachHandler([&](DocumentInfoReceiver& handler) { handler.distributeDocumentInfo(document); });
}

void ServerDocuments::distributeDocumentInfoUpdate(const ServerDocument& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    forEachHandler([&](DocumentInfoReceiver& handler) { handler.distributeDocumentInfoUpdate(document); });
}

int ServerDocuments::documentsInRAM() const
{
    // A document counts as loaded when it has a root node; the others are known but not in memory.
    return int(std::count_if(m_documents.begin(), m_documents.end(),
                             [](const std::shared_ptr<ServerDocument>& d) { return d->rootNode() != nullptr; }));
}

int64_t ServerDocuments::nodeCount() const
{
    int64_t count = 0;
    for (const std::shared_ptr<ServerDocument>& document : m_documents)
        count += document->nodeCount();
    return count;
}

void ServerDocuments::debugDump() const
{
    for (const std::shared_ptr<ServerDocument>& document : m_documents)
        document->debugDump();
}

// Uses the first action map that is not archived, or builds and stores a new one, and in both
// cases attaches the clean-up listener. Without storage or without the type's definition it
// returns early, with neither map nor listener.
void ServerDocuments::createVantorActionMapIfNecessary()
{
    const std::shared_ptr<ServerDocumentHost> host = m_host.lock();
    const std::shared_ptr<DocumentStorage> storage = host ? host->documentStorage() : nullptr;
    if (!storage)
        return;
    std::shared_ptr<ServerDocument> actionMap;
    for (const std::shared_ptr<ServerDocument>& document : m_documents) {
        if (document->documentType() == kActionMapType && document->documentState() != Archived) {
            actionMap = document;
            break;
        }
    }
    if (!actionMap) {
        const std::shared_ptr<ServerDocumentNodeTypes> types = m_types.documentType(kActionMapType);
        if (!types) {
            Ferrow::Trace::error("ServerDocuments::createVantorActionMapIfNecessary # Document type \"%s\" is not "
                                 "defined in quadrelle:server, Vantor actions are unavailable",
                                 kActionMapType);
            return;
        }
        actionMap = ServerDocument::create(host->typeRegistry(), host);
        actionMap->setName(QStringLiteral("Vantor Actions"));
        actionMap->setDocumentType(kActionMapType);
        actionMap->setId(generateUuid());
        actionMap->setDocumentState(ActiveAutosave);
        actionMap->setVersion(JSONStorageDocument::currentJSONVersion(kActionMapType));
        const Ferrow::TimeStamp now = Ferrow::TimeStamp::currentTime();
        actionMap->setCreatedTimestamp(now);
        actionMap->setModifiedTimestamp(now);
        auto root = std::make_shared<ServerNode>(actionMap.get());
        root->type = "vantor_action_map";
        root->guid = generateUuid();
        root->name = root->guid;
        actionMap->setRootNode(root);
        actionMap->setStored(true);
        actionMap->setNodeTypes(types);
        actionMap->addToStorage(storage);
        // Registered directly and not through addDocument, so documentAdded is not raised and no
        // handler is told of it.
        m_documents.push_back(actionMap);
        m_byId.insert(actionMap->id(), actionMap);
    }
    // Actions that lead to a deleted document go with it.
    documentDeleted.addListener(Ostrel::EventFlags(), nullptr, [actionMap](QByteArray id, QByteArray) {
        // The listener holds the map by shared pointer, so the map lives at least as long as the
        // listener. With no root node there are no entries to clean up.
        const std::shared_ptr<ServerNode> root = actionMap->rootNode();
        if (!root)
            return;
        const QString deletedId = QString::fromUtf8(id.constData());
        // Matches are gathered first, because removing a child changes the map that the loop above
        // walks.
        std::vector<std::shared_ptr<ServerNode>> doomed;
        for (const auto& [name, child] : root->children()) {
            const std::shared_ptr<ServerAttribute> target = child->childAttribute("target");
            ServerAttributeSimple* simple = target ? target->asSimpleAttribute() : nullptr;
            if (simple && simple->hasValue() && simple->value<QString>() == deletedId)
                doomed.push_back(child);
        }
        for (const std::shared_ptr<ServerNode>& child : doomed) {
            // The child is taken out of the tree before the document is told of its deletion;
            // doomed keeps the node alive in between.
            root->removeChildNode(child->name);
            actionMap->nodeDeleted(child);
        }
    });
}

} // namespace Korrin
