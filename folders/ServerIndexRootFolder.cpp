/*
 * Keeps live folder objects in step with a server-index replica. The lookups and event handlers
 * share m_cache, a weak map from folder id to folder object, in which create also enters the root.
 * Index events go to the live object of the parent folder and are dropped when there is none,
 * while folderFromQuillon makes missing objects on request, ancestors first. Connection events
 * refresh the message and title, and the message in turn decides part of isValid.
 */
#include "folders/ServerIndexRootFolder.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "core/ConnectionState.h"

#include "ferrow/ThreadAffinity.h"

namespace Brevia {

std::shared_ptr<ServerIndexRootFolder> ServerIndexRootFolder::create(Quillon::ServerIndex* index)
{
    std::shared_ptr<ServerIndexRootFolder> root(new ServerIndexRootFolder(index));
    // Top-level folders have the index as host, so parentObject finds the root through the cache
    // like any other parent. Without this entry their events would be dropped.
    root->addToCache(root);
    return root;
}

ServerIndexRootFolder::ServerIndexRootFolder(Quillon::ServerIndex* index)
    : ServerIndexFolder(this, nullptr, index)
    , m_index(index)
    , m_documentConnection(index->documentConnection())
{
    if (const std::shared_ptr<Korrin::ClientToServerConnection> client = connection()) {
        client->latestErrorStringChanged.addListener(sharedPtr(), [this](const QString&) { updateMessage(); });
        client->serverConfigChanged.addListener(sharedPtr(), [this] { titleChanged.raise(); });
    }
    // An error that was there before the listener was added raises no event, so it is read once
    // here.
    updateMessage();
    listen();
}

ServerIndexRootFolder::~ServerIndexRootFolder()
{
    // The listeners go now, not with the node below: no event may reach a half-destroyed root. The index
    // is touched only while it lives (its deletion clears this folder's node).
    const std::shared_ptr<Ostrel::Node> owner = sharedPtr();
    if (asElement()) {
        m_index->folderAdded.removeListeners(owner);
        m_index->folderChanged.removeListeners(owner);
        m_index->folderReparented.removeListeners(owner);
        m_index->folderErased.removeListeners(owner);
        m_index->canvasAdded.removeListeners(owner);
        m_index->canvasChanged.removeListeners(owner);
        m_index->canvasReparented.removeListeners(owner);
        m_index->canvasErased.removeListeners(owner);
    }
    // connection() reads m_documentConnection, so this has to come before the reset at the end.
    if (const std::shared_ptr<Korrin::ClientToServerConnection> client = connection()) {
        client->latestErrorStringChanged.removeListeners(owner);
        client->serverConfigChanged.removeListeners(owner);
    }
    clearFolder();
    m_destroying = true;
    detachRoot();
    m_cache.clear();
    m_documentConnection.reset();
}

// The handlers look parents up in the cache and never make a missing one themselves.
void ServerIndexRootFolder::listen()
{
    const std::weak_ptr<void> owner = sharedPtr();
    m_index->folderAdded.addListener(owner, [this](Quillon::ServerIndexFolder* folder) {
        if (const auto parent = parentObject(folder))
            parent->folderAdded(folder);
    });
    m_index->folderChanged.addListener(owner, [this](Quillon::ServerIndexFolder* folder) {
        if (const auto parent = parentObject(folder))
            parent->folderChanged(folder);
    });
    m_index->folderReparented.addListener(owner, [this](Quillon::ServerIndexFolder* folder, const QByteArray& oldParent) {
        if (const auto former = findFromCache(oldParent))
            former->folderErased(folder);
        // The cached object was made under the old parent. Its entry goes before the new parent is
        // told, so that a lookup by id no longer returns it and folderFromQuillon builds one in
        // the new place.
        removeFromCache(folder->name());
        if (const auto parent = parentObject(folder))
            parent->folderAdded(folder);
    });
    m_index->folderErased.addListener(owner, [this](Quillon::ServerIndexFolder* folder, Quillon::ServerIndexFolder* former) {
        if (const auto parent = findFromCache(former))
            parent->folderErased(folder);
        removeFromCache(folder->name());
    });
    m_index->canvasAdded.addListener(owner, [this](Quillon::CanvasDocument* canvas) {
        if (const auto parent = parentObject(canvas))
            parent->canvasAdded(canvas);
    });
    m_index->canvasChanged.addListener(owner, [this](Quillon::CanvasDocument* canvas) {
        if (const auto parent = parentObject(canvas))
            parent->canvasChanged(canvas);
    });
    // There is no entry to drop here, as m_cache holds folders only.
    m_index->canvasReparented.addListener(owner, [this](Quillon::CanvasDocument* canvas, const QByteArray& oldParent) {
        if (const auto former = findFromCache(oldParent))
            former->canvasErased(canvas);
        if (const auto parent = parentObject(canvas))
            parent->canvasAdded(canvas);
    });
    m_index->canvasErased.addListener(owner, [this](Quillon::CanvasDocument* canvas, Quillon::ServerIndexFolder* former) {
        if (const auto parent = findFromCache(former))
            parent->canvasErased(canvas);
    });
}

// A host that is null or not a folder makes the cast null, and the pointer overload of
// findFromCache answers that with null.
std::shared_ptr<ServerIndexFolder> ServerIndexRootFolder::parentObject(const Korrin::Element* node) const
{
    return findFromCache(dynamic_cast<const Quillon::ServerIndexFolder*>(node->host()));
}

QString ServerIndexRootFolder::folderName() const
{
    // asElement() is null once the index has gone; the folder's own name() then stands in.
    const QByteArray& bytes = asElement() ? asElement()->name() : name();
    return bytes.isNull() ? QString() : QString::fromUtf8(bytes);
}

QString ServerIndexRootFolder::folderTitle() const
{
    if (const std::shared_ptr<Korrin::ClientToServerConnection> client = connection()) {
        const QString endonym = client->serverEndonym();
        // Trimming serves the test only: an endonym of blanks gives way to the connection's name,
        // but one with outer spaces is returned with them.
        if (!endonym.trimmed().isEmpty())
            return endonym;
        return QString::fromUtf8(client->name());
    }
    return ServerIndexFolder::folderTitle();
}

// An error message makes the root invalid even while the connection state is Connected.
bool ServerIndexRootFolder::isValid() const
{
    if (messageType() == ErrorMessage || !m_documentConnection)
        return false;
    return m_documentConnection->state() == Korrin::Connected;
}

std::shared_ptr<Folder> ServerIndexRootFolder::homeFolder(uint32_t userId)
{
    Quillon::ServerIndexFolder* node = m_index->home(userId);
    return node ? folderFromQuillon(node) : nullptr;
}

std::shared_ptr<Folder> ServerIndexRootFolder::trashFolder()
{
    Quillon::ServerIndexFolder* node = m_index->trash();
    return node ? folderFromQuillon(node) : nullptr;
}

std::shared_ptr<Folder> ServerIndexRootFolder::findSubfolder(const QString& id)
{
    const QByteArray bytes = id.toUtf8();
    // An id whose object has expired misses here and goes on to the index, from which a new object
    // can be made.
    if (std::shared_ptr<ServerIndexFolder> cached = findFromCache(bytes))
        return cached;
    Quillon::ServerIndexFolder* node = m_index->findByFolderId(bytes);
    return node ? folderFromQuillon(node) : nullptr;
}

// Climbs the hosts until it meets the index or a cached folder, then creates objects on the way
// back down. For B inside A inside the index, with only the root alive, B asks for A and A asks
// for the index, which gives this root; then A is made under the root and B under A. A chain that
// breaks off earlier gives null and creates nothing. The node must not be null, so callers test it
// first.
std::shared_ptr<Folder> ServerIndexRootFolder::folderFromQuillon(Quillon::ServerIndexFolder* node)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (node == m_index)
        return shared_from_this();
    if (std::shared_ptr<ServerIndexFolder> cached = findFromCache(node))
        return cached;
    auto* host = dynamic_cast<Quillon::ServerIndexFolder*>(node->host());
    if (!host)
        return nullptr;
    std::shared_ptr<Folder> parent = folderFromQuillon(host);
    if (!parent)
        return nullptr;
    return ServerIndexFolder::create(this, std::move(parent), node);
}

// An unknown id and an expired object look the same to callers: both give null.
std::shared_ptr<ServerIndexFolder> ServerIndexRootFolder::findFromCache(const QByteArray& id) const
{
    const auto found = m_cache.constFind(id);
    return found == m_cache.constEnd() ? nullptr : found->lock();
}

std::shared_ptr<ServerIndexFolder> ServerIndexRootFolder::findFromCache(const Quillon::ServerIndexFolder* node) const
{
    return node ? findFromCache(node->name()) : nullptr;
}

void ServerIndexRootFolder::addToCache(const std::shared_ptr<ServerIndexFolder>& folder)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_cache.insert(folder->name(), folder);
}

void ServerIndexRootFolder::removeFromCache(const QByteArray& id)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_cache.remove(id);
}

std::shared_ptr<ServerIndexRootFolder> ServerIndexRootFolder::findRoot(const std::shared_ptr<Folder>& folder)
{
    return folder ? std::dynamic_pointer_cast<ServerIndexRootFolder>(folder->rootFolder()) : nullptr;
}

std::shared_ptr<Korrin::ClientToServerConnection> ServerIndexRootFolder::connection() const
{
    return m_documentConnection ? m_documentConnection->connection() : nullptr;
}

// An empty text, which is also the result of having no connection, clears an earlier error, so
// isValid then depends on the connection state alone.
void ServerIndexRootFolder::updateMessage()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ClientToServerConnection> client = connection();
    const QString text = client ? client->latestErrorString() : QString();
    if (!text.isEmpty())
        setMessage(ErrorMessage, text);
    else
        setMessage(NoMessage, QString());
}

} // namespace Brevia
