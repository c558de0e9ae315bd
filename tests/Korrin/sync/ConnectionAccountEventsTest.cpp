// The account events of a real server on the JSON store, heard by its sync clients over TCP: a user
// blocked, forced to reset the password or deleted ends exactly the connections acting for that user, with
// the reason; another change of the user ends none and reaches its connections; a changed right reaches
// every connection still open. However many connections there are, the server keeps one listener per
// event on the managers, and none once the last connection has left.
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/TestAccount.h"
#include "support/sync/SyncTestClient.h"

#include "accounts/PermissionManager.h"
#include "accounts/UserFields.h"
#include "accounts/UserManager.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "protocol/MessageType.h"
#include "server/KorrinServer.h"
#include "sync/ConnectionAccountEvents.h"
#include "sync/ServerToClientConnection.h"
#include "sync/SyncServices.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using TestSupport::SyncTestClient;
using TestSupport::TestAccount;
using TestSupport::waitFor;

const QString kPassword = QStringLiteral("Seed-password-1");

class ConnectionAccountEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = std::make_unique<QTemporaryDir>();
        server = TestSupport::JsonStoreServer::create(m_root->path());
        ASSERT_TRUE(server->start());
        ada = TestAccount::create(*server, QStringLiteral("Ada"), QStringLiteral("ada@example.org"), kPassword, false);
        bob = TestAccount::create(*server, QStringLiteral("Bob"), QStringLiteral("bob@example.org"), kPassword, false);
        ASSERT_FALSE(ada.token.isEmpty());
        ASSERT_FALSE(bob.token.isEmpty());
    }

    void TearDown() override
    {
        clients.clear();
        if (server)
            server->stop();
        server.reset();
    }

    // A client logged in with the token; its server connection is the newest one.
    SyncTestClient& connect(const QString& token)
    {
        clients.push_back(SyncTestClient::tcp(
            QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort()))));
        EXPECT_TRUE(clients.back()->logInWithToken(token));
        return *clients.back();
    }

    std::vector<std::shared_ptr<Korrin::ServerToClientConnection>> connectionsOf(int userId) const
    {
        std::vector<std::shared_ptr<Korrin::ServerToClientConnection>> found;
        for (const auto& connection : server->connections()) {
            auto client = std::dynamic_pointer_cast<Korrin::ServerToClientConnection>(connection);
            if (client && client->actingUser().user.id == userId)
                found.push_back(client);
        }
        return found;
    }

    std::vector<size_t> listenerCounts() const
    {
        return {server->userManager()->userUpdated.listenerCount(), server->userManager()->userDeleted.listenerCount(),
                server->permissionManager()->permissionsChanged.listenerCount()};
    }

    static bool shutDown(const SyncTestClient& client)
    {
        for (const SyncTestClient::Message& m : client.messages(0))
            if (m.type == Korrin::MESSAGE_CONNECTION_SHUTDOWN)
                return true;
        return false;
    }

    template <typename T>
    static T await(Futures::Future<T>&& future)
    {
        EXPECT_TRUE(waitFor([&] { return future.isReady(); }));
        return std::move(future).get();
    }

    std::unique_ptr<QTemporaryDir> m_root;
    std::shared_ptr<Korrin::KorrinServer> server;
    TestAccount ada;
    TestAccount bob;
    std::vector<std::unique_ptr<SyncTestClient>> clients;
};

TEST_F(ConnectionAccountEventsTest, AnAccountChangeEndsExactlyTheConnectionsOfThatUser)
{
    struct Case {
        const char* name;
        std::function<void(Korrin::UserManager&, int userId)> change;
        QString reason; // empty: no connection ends
    };
    const auto fields = [](auto set) {
        Korrin::UserFields f;
        set(f);
        return f;
    };
    const std::vector<Case> cases = {
        {"blocked",
         [&](Korrin::UserManager& users, int id) {
             await(users.updateUser(id, fields([](Korrin::UserFields& f) { f.blocked = true; })));
         },
         QStringLiteral("User was blocked")},
        {"forced to reset the password",
         [&](Korrin::UserManager& users, int id) { await(users.forcePasswordReset(id)); },
         QStringLiteral("Password was reset forcefully")},
        {"deleted", [&](Korrin::UserManager& users, int id) { await(users.deleteUser(id)); },
         QStringLiteral("User was deleted")},
        {"renamed",
         [&](Korrin::UserManager& users, int id) {
             await(users.updateUser(id, fields([](Korrin::UserFields& f) { f.fullName = QStringLiteral("Ada L"); })));
         },
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        SyncTestClient& first = connect(ada.token);
        SyncTestClient& second = connect(ada.token);
        SyncTestClient& other = connect(bob.token);
        ASSERT_EQ(connectionsOf(ada.id).size(), 2u);
        ASSERT_EQ(connectionsOf(bob.id).size(), 1u);

        c.change(*server->userManager(), ada.id);
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(waitFor([&] {
                const auto connections = connectionsOf(ada.id);
                return connections.size() == 2 && std::all_of(connections.begin(), connections.end(), [](const auto& a) {
                           return a->actingUser().user.fullName == QStringLiteral("Ada L");
                       });
            }));
            EXPECT_FALSE(shutDown(first));
            EXPECT_FALSE(shutDown(second));
        } else {
            for (SyncTestClient* client : {&first, &second}) {
                ASSERT_TRUE(client->waitForMessage(0, Korrin::MESSAGE_CONNECTION_SHUTDOWN));
                EXPECT_EQ(client->messages(0).back().text, c.reason);
            }
            EXPECT_TRUE(waitFor([&] { return connectionsOf(ada.id).empty(); }));
        }
        // The event of the other user's change was handed out together with these: nothing reached bob.
        EXPECT_FALSE(shutDown(other));
        ASSERT_EQ(connectionsOf(bob.id).size(), 1u);
        EXPECT_EQ(connectionsOf(bob.id).front()->actingUser().user.fullName, QStringLiteral("Bob"));
    }
}

TEST_F(ConnectionAccountEventsTest, AChangedRightReachesEveryOpenConnectionThroughOneListenerPerEvent)
{
    const std::vector<size_t> before = listenerCounts();
    const std::shared_ptr<Korrin::ServerNode> root = server->serverIndex()->document()->rootNode();
    ASSERT_TRUE(root);
    connect(ada.token);
    connect(ada.token);
    SyncTestClient& leaving = connect(bob.token);
    const std::shared_ptr<Korrin::ConnectionAccountEvents> events = server->syncServices()->accountEvents;
    ASSERT_TRUE(events);
    EXPECT_EQ(events->connectionCount(), 3u);
    EXPECT_EQ(listenerCounts(), (std::vector<size_t>{before[0] + 1, before[1] + 1, before[2] + 1}));

    // Each connection counts the times it is told of the root; a new count ends the listeners of the last.
    std::shared_ptr<std::vector<int>> heard;
    const auto listen = [&] {
        heard = std::make_shared<std::vector<int>>();
        std::vector<std::shared_ptr<Korrin::ServerToClientConnection>> all = connectionsOf(ada.id);
        for (const auto& b : connectionsOf(bob.id))
            all.push_back(b);
        for (size_t i = 0; i < all.size(); ++i) {
            heard->push_back(0);
            std::weak_ptr<std::vector<int>> counts = heard;
            all[i]->nodeAccessChanged.addListener(heard, [counts, i, root](std::shared_ptr<Korrin::ServerNode> node) {
                if (const auto alive = counts.lock(); alive && node == root)
                    ++(*alive)[i];
            });
        }
    };
    listen();
    ASSERT_TRUE(server->permissionManager()->setEditorsCanShare(false, root));
    EXPECT_TRUE(waitFor([&] { return *heard == std::vector<int>{1, 1, 1}; }));

    leaving.close();
    EXPECT_TRUE(waitFor([&] { return connectionsOf(bob.id).empty(); }));
    EXPECT_EQ(events->connectionCount(), 2u);
    listen();
    ASSERT_TRUE(server->permissionManager()->setEditorsCanShare(true, root));
    EXPECT_TRUE(waitFor([&] { return *heard == std::vector<int>{1, 1}; }));

    clients.clear();
    EXPECT_TRUE(waitFor([&] { return server->connections().empty(); }));
    EXPECT_EQ(events->connectionCount(), 0u);
    EXPECT_TRUE(waitFor([&] { return listenerCounts() == before; }));
}

} // namespace
