// The mirrored accounts of the server index: the avatar colour derived from the e-mail address, the
// connection user's own changes reaching every node, and the process-wide guest-blocked event.
#include "support/serverindex/IndexServerFixture.h"

#include "quillon/events/UserContainerEvents.h"
#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/User.h"
#include "quillon/serverindex/UserContainer.h"

#include "accounts/RandomColor.h"
#include "accounts/UserManager.h"
#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "documents/ServerNode.h"
#include "support/WaitFor.h"

#include "ostrel/EventFlag.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Korrin::Permission;

// The future is taken as an rvalue and moved into get(), which uses it up, so callers pass a
// temporary and not a future they still need. The wait polls isReady() before the result is
// fetched.
template <typename T>
T await(Futures::Future<T>&& future)
{
    TestSupport::waitFor([&] { return future.isReady(); });
    return std::move(future).get();
}

// The accounts hang below the transient root of the document, not in the tree of the index itself.
// The result is null if there is no such root, no "user_container" in it, or an element of another
// type under that name.
Quillon::UserContainer* usersOf(IndexTest::IndexClient& client)
{
    Korrin::Element* transientRoot = client.document().transientRoot();
    return transientRoot ? dynamic_cast<Quillon::UserContainer*>(transientRoot->attribute("user_container")) : nullptr;
}

TEST(UserMirror, AvatarColourFollowsTheEmailUnlessOneIsSet)
{
    Quillon::User user;
    // A new account has no address, yet it already has a colour: the one derived from the empty
    // string.
    EXPECT_EQ(user.avatarColor.value(), Ferrow::ColorPMA::fromStraight(Korrin::randomAvatarColor(QString())));
    user.email.setValue(QStringLiteral("ada@example.org"));
    const Ferrow::ColorPMA derived = Ferrow::ColorPMA::fromStraight(Korrin::randomAvatarColor(QStringLiteral("ada@example.org")));
    EXPECT_EQ(user.avatarColor.value(), derived);
    // The derived colour is the attribute's default value, which is why it shows through as long
    // as no colour was set. The chosen one further down takes precedence, and a later change of
    // address leaves it in place.
    EXPECT_EQ(user.avatarColor.value(Ostrel::Attribute::DEFAULT), derived);
    const Ferrow::ColorPMA chosen(0.25f, 0.0f, 0.0f, 0.5f);
    user.avatarColor.setValue(chosen);
    user.email.setValue(QStringLiteral("bob@example.org"));
    EXPECT_EQ(user.avatarColor.value(), chosen);
}

class UserMirrorLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        bob = server.createUser(QStringLiteral("Bob"));
        other = server.createUser(QStringLiteral("Other"));
        group = server.createGroup(QStringLiteral("Night shift"));
        folder = server.addFolder(server.root(), "shared", QStringLiteral("Shared"));
        canvas = server.addCanvas(folder, QStringLiteral("Plan"));
        // Bob is granted View on the folder alone, before the client connects. The canvas inherits
        // it, which gives the tests their starting point.
        server.grantUser(folder, bob.id, Permission::View);
        client = std::make_unique<IndexTest::IndexClient>(server, bob.token);
        ASSERT_TRUE(client->subscribe());
        users = usersOf(*client);
        ASSERT_TRUE(users);
        // The tests use the results of findUserById for these two accounts without checking them,
        // so both must have arrived before a test starts.
        ASSERT_TRUE(client->pump([&] { return users->findUserById(bob.id) && users->findUserById(other.id); }));
    }

    // This waits for the server to finish the update. The client's copy of the account follows
    // later, so each test pumps for the effect after calling it.
    void updateUser(int id, const Korrin::UserFields& fields) { await(server.server().userManager()->updateUser(id, fields)); }

    IndexTest::IndexServer server;
    IndexTest::Account bob, other;
    int group = 0;
    std::shared_ptr<Korrin::ServerNode> folder, canvas;
    std::unique_ptr<IndexTest::IndexClient> client;
    Quillon::UserContainer* users = nullptr;
};

TEST_F(UserMirrorLive, TheConnectionUsersChangesReachEveryNode)
{
    Quillon::ServerIndex* index = client->index();
    const Quillon::CanvasDocument* entry = index->findByCanvasId(IndexTest::IndexServer::canvasIdOf(*canvas));
    ASSERT_TRUE(entry);
    // Comparing pointers shows that the entry refers to the mirrored account itself and not to a
    // copy, so it sees later changes of that account.
    EXPECT_EQ(entry->user(), users->findUserById(bob.id));
    EXPECT_EQ(entry->localAccess.value(), Permission::View);

    Korrin::UserFields admin;
    admin.admin = true;
    updateUser(bob.id, admin);
    // The grant is still View. Becoming an administrator raises the access to Edit on the canvas
    // and on the folder above it, without a change to any grant.
    ASSERT_TRUE(client->pump([&] { return entry->localAccess.value() == Permission::Edit; }));
    EXPECT_EQ(index->findByFolderId("shared")->localAccess.value(), Permission::Edit);

    // Membership changes of any user rebuild the cache and announce it.
    int rebuilt = 0;
    index->groupsChanged.addListener(Ostrel::EventFlags(), nullptr, [&](const QMap<int, QSet<int>>*) { ++rebuilt; });
    // The user who joins is not the one connected, so the cache has to follow other accounts too.
    // The number of rebuilds is left open, and at least one must be announced.
    server.addToGroup(other.id, group);
    ASSERT_TRUE(client->pump([&] { return index->cachedGroups().value(group) == QSet<int>{other.id}; }));
    EXPECT_GE(rebuilt, 1);
    EXPECT_EQ(users->findUserById(other.id)->groups.values().back(), group);
}

TEST_F(UserMirrorLive, BlockingTheGuestIsAnnouncedWithTheConnection)
{
    Quillon::User* guest = users->findUserById(Quillon::User::kGuestUserId);
    ASSERT_TRUE(guest) << "the guest account is mirrored";
    // The connection is stored as a bare address, for comparison only, so that the list does not
    // keep the connection alive.
    std::vector<std::pair<Korrin::ClientToServerConnection*, bool>> raised;
    // The event is static and shared by the process, while raised is a local of this test. The id
    // returned here is what removeListener needs to detach this one listener.
    const int id = Quillon::UserContainerEvents::onGuestBlocked.addListener(
        Ostrel::EventFlags(), nullptr, [&](std::shared_ptr<Korrin::ClientToServerConnection> connection, bool blocked) {
            raised.emplace_back(connection.get(), blocked);
        });
    Korrin::UserFields block;
    block.blocked = true;
    // Blocking an ordinary account first is the counter-example: once the client shows it as
    // blocked, the event must still not have been raised. The same fields then block the guest,
    // which must raise it exactly once.
    updateUser(other.id, block);
    ASSERT_TRUE(client->pump([&] { return users->findUserById(other.id)->isBlocked.value(); }));
    EXPECT_TRUE(raised.empty());
    updateUser(Quillon::User::kGuestUserId, block);
    ASSERT_TRUE(client->pump([&] { return guest->isBlocked.value(); }));
    Quillon::UserContainerEvents::onGuestBlocked.removeListener(id);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].first, &client->connection());
    EXPECT_TRUE(raised[0].second);
}

} // namespace
