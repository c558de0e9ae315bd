/*
 * Answers lookups in the server index tree and keeps its derived data current. Home and trash
 * folders are found by node names built from user ids, while other folders and canvases come from
 * two hash tables that the nodes fill and empty through addToIndex() and removeFromIndex(). User
 * changes arrive through the index's own userChanged event, which queues one deferred rebuild of
 * the group membership and then raises groupsChanged. The tables hold raw pointers, so nodes must
 * leave them before they are destroyed.
 */
#include "quillon/serverindex/ServerIndex.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/Group.h"
#include "quillon/serverindex/GroupContainer.h"
#include "quillon/serverindex/User.h"
#include "quillon/serverindex/UserContainer.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "client/ElementFactory.h"

#include "ferrow/OnceMutex.h"
#include "ferrow/ThreadAffinity.h"
#include "futures/ManualExecutor.h"
#include "ostrel/EventFlag.h"
#include "ostrel/WeakNodePtrT.h"

#include <atomic>
#include <mutex>

namespace Quillon {

namespace {

ServerIndexFolder* childFolder(const Ostrel::Node& node, const QByteArray& name)
{
    return dynamic_cast<ServerIndexFolder*>(node.attribute(name));
}

} // namespace

ServerIndex::ServerIndex()
{
    // The root is a folder too and serves as its own index.
    attachToSelf(this, m_lifetime);
    userChanged.addListener(Ostrel::EventFlags(), nullptr, [this](User* user) { onUserChanged(user); });
}

ServerIndex::~ServerIndex()
{
    // m_lifetime is declared before the hash tables and would by itself be destroyed after them.
    // Resetting it here makes lifetime() expire while the tables still exist, so no node takes a
    // half-destroyed index for a live one.
    m_lifetime.reset();
}

QByteArray ServerIndex::documentType()
{
    return QByteArrayLiteral("server-index");
}

std::shared_ptr<Korrin::ElementFactory> ServerIndex::elementFactory()
{
    static std::atomic<bool> built{false};
    static std::shared_ptr<Korrin::ElementFactory> factory;
    // The acquire load pairs with the release store below: a thread that sees true also sees the
    // finished factory and needs no lock.
    if (built.load(std::memory_order_acquire))
        return factory;
    std::lock_guard<std::recursive_mutex> lock(Ferrow::onceMutex());
    // Checked again under the lock, since another thread may have built the factory while this one
    // waited.
    if (!built.load(std::memory_order_relaxed)) {
        auto created = std::make_shared<Korrin::ElementFactory>();
        created->addFactory<ServerIndex>("server_index");
        created->addFactory<ServerIndexFolder>("server_index_folder");
        created->addFactory<CanvasDocument>("canvas_document");
        created->addFactory<UserContainer>("user_container");
        created->addFactory<User>("user");
        created->addFactory<Group>("group");
        created->addFactory<GroupContainer>("group_container");
        factory = std::move(created);
        built.store(true, std::memory_order_release);
    }
    return factory;
}

ServerIndex* ServerIndex::root(const Korrin::Element* element)
{
    if (!element)
        return nullptr;
    const Ostrel::Node* top = element;
    // An element without a host is its own top, so passing the root returns the root.
    while (top->host())
        top = top->host();
    return dynamic_cast<ServerIndex*>(const_cast<Ostrel::Node*>(top));
}

ServerIndexFolder* ServerIndex::home(uint32_t userId) const
{
    if (userId == 0) {
        const std::shared_ptr<Korrin::DocumentConnection> document = documentConnection();
        const std::shared_ptr<Korrin::ClientToServerConnection> connection = document ? document->connection() : nullptr;
        if (!connection)
            return nullptr;
        userId = connection->userId();
        // A connection that has no user yet also reports 0; stopping here avoids looking for a
        // folder named "0".
        if (userId == 0)
            return nullptr;
    }
    return childFolder(*this, QByteArray::number(userId));
}

ServerIndexFolder* ServerIndex::trash() const
{
    const std::shared_ptr<Korrin::DocumentConnection> document = documentConnection();
    const std::shared_ptr<Korrin::ClientToServerConnection> connection = document ? document->connection() : nullptr;
    const int userId = connection ? int(connection->userId()) : 0;
    if (userId > 0) {
        // For user 17 this looks for "trash.17" inside the root's child "17"; if either is
        // missing, the fallback below applies.
        const QByteArray id = QByteArray::number(userId);
        if (const ServerIndexFolder* homeFolder = childFolder(*this, id)) {
            if (ServerIndexFolder* own = childFolder(*homeFolder, "trash." + id))
                return own;
        }
    }
    // The internal server user's trash stands in for a user who has none.
    return childFolder(*this, "trash.2");
}

ServerIndexFolder* ServerIndex::findByFolderId(const QByteArray& id) const
{
    if (id == name())
        return const_cast<ServerIndex*>(this);
    return m_folderIndex.value(id, nullptr);
}

CanvasDocument* ServerIndex::findByCanvasId(const QByteArray& id) const
{
    return m_canvasIndex.value(id, nullptr);
}

void ServerIndex::addToIndex(ServerIndexFolder* folder)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_folderIndex.insert(folder->name(), folder);
}

void ServerIndex::addToIndex(CanvasDocument* canvas)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_canvasIndex.insert(canvas->canvasId(), canvas);
}

void ServerIndex::removeFromIndex(ServerIndexFolder* folder)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_folderIndex.find(folder->name());
    // insert() replaces the folder of an equal id, so the slot may already belong to a newer one.
    // Comparing the pointer keeps a late removal of the old folder from dropping its successor;
    // the canvas overload does the same.
    if (it != m_folderIndex.end() && it.value() == folder)
        m_folderIndex.erase(it);
}

void ServerIndex::removeFromIndex(CanvasDocument* canvas)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_canvasIndex.find(canvas->canvasId());
    if (it != m_canvasIndex.end() && it.value() == canvas)
        m_canvasIndex.erase(it);
}

void ServerIndex::updateCachedGroups()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Rebuilt from nothing, so members who left a group disappear; without a user container the
    // result stays empty.
    m_cachedGroups.clear();
    const std::shared_ptr<Korrin::DocumentConnection> document = documentConnection();
    const Korrin::Element* transientRoot = document ? document->transientRoot() : nullptr;
    const auto* container = transientRoot ? dynamic_cast<const UserContainer*>(transientRoot->attribute("user_container")) : nullptr;
    if (!container)
        return;
    for (const Ostrel::Attribute* child : container->attributes()) {
        const auto* user = dynamic_cast<const User*>(child);
        if (!user)
            continue;
        // Inverts the relation: user 17 with groups 3 and 5 is inserted into the sets of both, and
        // a group's set is created on first use.
        for (const int32_t group : user->groups.values())
            m_cachedGroups[group].insert(user->userId());
    }
}

void ServerIndex::onUserChanged(User* user)
{
    const std::shared_ptr<Korrin::DocumentConnection> document = documentConnection();
    const std::shared_ptr<Korrin::ClientToServerConnection> connection = document ? document->connection() : nullptr;
    if (!connection)
        return;
    // A change of this connection's own user is passed on at once, while the group rebuild waits.
    if (user && uint32_t(user->userId()) == connection->userId())
        setUser(user);
    if (m_groupsUpdateQueued)
        return;
    // Set only after the connection check, so the flag never stays up without a queued task to
    // clear it.
    m_groupsUpdateQueued = true;
    // Once the connection has applied everything it received: any number of user changes, one rebuild.
    const Ostrel::WeakNodePtrT<ServerIndex> self(this);
    connection->idleExecutor().add([self] {
        // The index may be gone before the task runs, hence the weak pointer instead of this.
        ServerIndex* index = *self;
        if (!index)
            return;
        // Cleared before the event, so that a user change caused by a groupsChanged listener
        // queues another rebuild instead of being lost.
        index->m_groupsUpdateQueued = false;
        index->updateCachedGroups();
        index->groupsChanged.raise(&index->m_cachedGroups);
    });
}

} // namespace Quillon
