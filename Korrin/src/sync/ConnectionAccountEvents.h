#pragma once

#include "locking/Mutex.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace Futures {
class Executor;
}

namespace Korrin {

class PermissionManager;
class PermissionNode;
class ServerToClientConnection;
class UserManager;
struct User;

// The account events the client connections of one server start hear: a user updated or deleted, a
// right changed. One listener per event serves every connection: it is added when the first connection
// joins and removed when the last one finishes, and at each raise it takes the connections concerned (those
// acting for the user; all of them for a right), in the order they joined, and hands the event to each of
// them on the main thread, as a listener of each connection's own would. Joining and leaving: main thread;
// the managers may raise on any thread.
class ConnectionAccountEvents : public std::enable_shared_from_this<ConnectionAccountEvents>
{
public:
    // The managers outlive every connection's finish; either may be null (no such events).
    ConnectionAccountEvents(std::shared_ptr<UserManager> users, std::shared_ptr<PermissionManager> permissions,
                            std::shared_ptr<Futures::Executor> mainThread);
    ~ConnectionAccountEvents();
    ConnectionAccountEvents(const ConnectionAccountEvents&) = delete;
    ConnectionAccountEvents& operator=(const ConnectionAccountEvents&) = delete;

    // The connection hears the events raised from now on, until it leaves.
    void join(const std::shared_ptr<ServerToClientConnection>& connection, int userId);
    // The connection hears no event raised from now on; events raised before still reach it. The last
    // connection to leave takes the listeners off the managers.
    void leave(const std::weak_ptr<ServerToClientConnection>& connection);
    // The same from the connection's destructor, which may run after the managers have gone: the
    // listeners stay, bounded by this object, until the next raise or the next leave.
    void forget(const std::weak_ptr<ServerToClientConnection>& connection);

    size_t connectionCount() const;

private:
    struct Member
    {
        std::weak_ptr<ServerToClientConnection> connection;
        int userId;
    };
    using Concerned = std::vector<std::weak_ptr<ServerToClientConnection>>;

    // Drops the connection's entry; true when none is left.
    bool drop(const std::weak_ptr<ServerToClientConnection>& connection);
    void listen();
    void stopListening();
    // The connections acting for the user, or all of them.
    Concerned concerned(std::optional<int> userId) const;
    void userUpdated(const User& user, bool forcedReset) const;
    void userDeleted(int userId) const;
    void permissionsChanged(const std::shared_ptr<PermissionNode>& node) const;

    const std::shared_ptr<UserManager> m_users;
    const std::shared_ptr<PermissionManager> m_permissions;
    const std::shared_ptr<Futures::Executor> m_mainThread;
    // Main thread only: whether the listeners are on the managers.
    bool m_listening = false;
    // Written on the main thread, read by the raises on any thread.
    mutable Locking::Mutex m_mutex;
    std::vector<Member> m_members LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Korrin
