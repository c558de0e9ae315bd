/*
 * Passes account events from the user and permission managers on to the client connections they
 * concern. join and leave keep the member list and put the listeners on the managers or take them
 * off. A raise, on whatever thread, copies the connections concerned under m_mutex and posts one
 * task to the main thread, which calls those still alive. The mutex is therefore not held while a
 * connection handles an event.
 */
#include "sync/ConnectionAccountEvents.h"

#include "accounts/PermissionManager.h"
#include "accounts/PermissionNode.h"
#include "accounts/User.h"
#include "accounts/UserManager.h"
#include "sync/ServerToClientConnection.h"

#include "ferrow/ThreadAffinity.h"
#include "futures/Executor.h"
#include "locking/ScopedLock.h"

#include <algorithm>

namespace Korrin {

namespace {

// Compares ownership, not the object, so it also works once the connection has expired. forget
// relies on this: it is called from the connection's destructor, where lock() gives null.
bool sameConnection(const std::weak_ptr<ServerToClientConnection>& a, const std::weak_ptr<ServerToClientConnection>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

ConnectionAccountEvents::ConnectionAccountEvents(std::shared_ptr<UserManager> users,
                                                 std::shared_ptr<PermissionManager> permissions,
                                                 std::shared_ptr<Futures::Executor> mainThread)
    : m_users(std::move(users)), m_permissions(std::move(permissions)), m_mainThread(std::move(mainThread))
{
}

ConnectionAccountEvents::~ConnectionAccountEvents() = default;

void ConnectionAccountEvents::join(const std::shared_ptr<ServerToClientConnection>& connection, int userId)
{
    FERROW_ASSERT_MAIN_THREAD();
    {
        // The lock ends before listen(), so the managers are called without m_mutex, which the
        // listeners take themselves. The member is in the list before the first listener is added,
        // so no event finds the list without it.
        Locking::ScopedLock lock(m_mutex);
        // Duplicates are not looked for: a connection that joined twice would hear each event
        // twice, and drop removes one entry per call.
        m_members.push_back(Member{connection, userId});
    }
    if (!m_listening)
        listen();
}

void ConnectionAccountEvents::leave(const std::weak_ptr<ServerToClientConnection>& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    // drop stands first so that the entry goes even when nothing is listening. It also answers
    // true for an unknown connection if the list is empty, which lets a later leave remove
    // listeners that forget left behind.
    if (drop(connection) && m_listening)
        stopListening();
}

void ConnectionAccountEvents::forget(const std::weak_ptr<ServerToClientConnection>& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    // m_listening stays true when this empties the list, so the next join uses the listeners still
    // in place and does not add them twice.
    drop(connection);
}

size_t ConnectionAccountEvents::connectionCount() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_members.size();
}

bool ConnectionAccountEvents::drop(const std::weak_ptr<ServerToClientConnection>& connection)
{
    Locking::ScopedLock lock(m_mutex);
    // The order of the others stays: it is the order in which they hear an event.
    const auto found = std::find_if(m_members.begin(), m_members.end(),
                                    [&](const Member& member) { return sameConnection(member.connection, connection); });
    if (found != m_members.end())
        m_members.erase(found);
    // Swapping with a new vector releases the buffer, which clear() would not. Otherwise the list
    // is asked to shrink once at most a quarter is used: with room for 64 that is at 16 members,
    // not at 17.
    if (m_members.empty())
        std::vector<Member>().swap(m_members);
    else if (m_members.size() * 4 <= m_members.capacity())
        m_members.shrink_to_fit();
    return m_members.empty();
}

void ConnectionAccountEvents::listen()
{
    m_listening = true;
    // The weak pointer is the key under which stopListening removes the listeners, and it does not
    // keep this object alive. It is empty unless a shared_ptr owns the object.
    const std::weak_ptr<ConnectionAccountEvents> self = weak_from_this();
    // Called where the manager raises: the connections concerned are those of the raise.
    if (m_users) {
        m_users->userUpdated.addListener(self, [this](User user, bool forcedReset) { userUpdated(user, forcedReset); });
        m_users->userDeleted.addListener(self, [this](int userId) { userDeleted(userId); });
    }
    if (m_permissions)
        m_permissions->permissionsChanged.addListener(
            self, [this](std::shared_ptr<PermissionNode> node) { permissionsChanged(node); });
}

void ConnectionAccountEvents::stopListening()
{
    m_listening = false;
    const std::weak_ptr<ConnectionAccountEvents> self = weak_from_this();
    if (m_users) {
        m_users->userUpdated.removeListeners(self);
        m_users->userDeleted.removeListeners(self);
    }
    if (m_permissions)
        m_permissions->permissionsChanged.removeListeners(self);
}

// No user id means every member. The copy keeps the order of joining: for members A with user 7, B
// with 9 and C with 7, asking for 7 gives A, then C.
ConnectionAccountEvents::Concerned ConnectionAccountEvents::concerned(std::optional<int> userId) const
{
    Concerned found;
    Locking::ScopedLock lock(m_mutex);
    for (const Member& member : m_members)
        if (!userId || member.userId == *userId)
            found.push_back(member.connection);
    return found;
}

void ConnectionAccountEvents::userUpdated(const User& user, bool forcedReset) const
{
    Concerned connections = concerned(user.id);
    if (connections.empty())
        return;
    // The user is copied into the task because the reference may not outlive the raise. A
    // connection that ends before the task runs is skipped by lock(), and one that joins after the
    // raise is not in the copy.
    m_mainThread->add([connections = std::move(connections), user, forcedReset] {
        for (const std::weak_ptr<ServerToClientConnection>& weak : connections)
            if (const std::shared_ptr<ServerToClientConnection> connection = weak.lock())
                connection->userChanged(user, forcedReset);
    });
}

void ConnectionAccountEvents::userDeleted(int userId) const
{
    Concerned connections = concerned(userId);
    if (connections.empty())
        return;
    m_mainThread->add([connections = std::move(connections), userId] {
        for (const std::weak_ptr<ServerToClientConnection>& weak : connections)
            if (const std::shared_ptr<ServerToClientConnection> connection = weak.lock())
                connection->userDeleted(userId);
    });
}

void ConnectionAccountEvents::permissionsChanged(const std::shared_ptr<PermissionNode>& node) const
{
    // A right can matter to any user, so no connection is filtered out by user id.
    Concerned connections = concerned(std::nullopt);
    if (connections.empty())
        return;
    // The task shares ownership of the node, which keeps it alive until the connections have seen
    // it.
    m_mainThread->add([connections = std::move(connections), node] {
        for (const std::weak_ptr<ServerToClientConnection>& weak : connections)
            if (const std::shared_ptr<ServerToClientConnection> connection = weak.lock())
                connection->permissionsChanged(node);
    });
}

} // namespace Korrin
