// The access that a connection's user gets on every node of the server index (".local-access"), worked
// out on the client from the grants the server sends: a table over the depth of user and group grants,
// ownership and the link permission, read by real clients of a real server, and the live updates when
// grants, flags or group membership change.
#include "support/serverindex/IndexServerFixture.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include "accounts/PermissionManager.h"
#include "documents/ServerNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Korrin::Permission;
using Quillon::CanvasDocument;
using Quillon::ServerIndexFolder;
using Quillon::ServerIndexNode;

// Where a grant is made: the top folder A (depth 1), the folder B inside it, or the canvas C inside B.
enum Where { A, B, C };
// Who receives it: the connection's user Bob, another user Carol, or one of Bob's two groups.
enum Who { Bob, Carol, BobsFirstGroup, BobsSecondGroup };

struct Grant
{
    Where where;
    Who who;
    Permission level;
};

struct Row
{
    const char* name;
    std::vector<Grant> grants;
    // The owner of A: 0 none, -1 Bob, -2 Carol, else that user id.
    int ownerOfA;
    const char* link;
    Permission onA;
    Permission onB;
    Permission onC;
};

const Permission None = Permission::None;
const Permission View = Permission::View;
const Permission Edit = Permission::Edit;
const Permission Owner = Permission::Owner;

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"group grant below the user's own raises it", {{A, Bob, View}, {B, BobsFirstGroup, Edit}}, 0, "",
         View, Edit, Edit},
        {"group grant at the user's depth does not", {{B, Bob, View}, {B, BobsFirstGroup, Edit}}, 0, "",
         None, View, View},
        {"group grant above the user's own does not", {{A, BobsFirstGroup, Edit}, {B, Bob, View}}, 0, "",
         Edit, View, View},
        {"explicit none beats a group edit", {{B, Bob, None}, {B, BobsFirstGroup, Edit}, {C, Bob, View}}, 0, "",
         None, None, View},
        {"highest of two groups", {{A, BobsFirstGroup, View}, {B, BobsSecondGroup, Edit}}, 0, "", View, Edit, Edit},
        {"link in capitals above a view grant", {{A, Bob, View}}, 0, "EDIT", View, View, Edit},
        {"grant above the link", {{A, Bob, Edit}}, 0, "view", Edit, Edit, Edit},
        {"unknown link text gives nothing", {{A, Bob, View}}, 0, "owner", View, View, View},
        {"owner of a folder: owner there, edit below", {}, -1, "", Owner, Edit, Edit},
        {"another owner's inherited edit leaves the user alone", {{B, Bob, View}}, -2, "", None, View, View},
        {"the system user as owner adds no entry", {{A, Bob, View}}, 1, "", View, View, View},
    };
    return table;
}

struct RowNodes
{
    QByteArray a, b, canvasId;
};

class PermissionInheritance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        bob = server.createUser(QStringLiteral("Bob"));
        carol = server.createUser(QStringLiteral("Carol"));
        firstGroup = server.createGroup(QStringLiteral("Designers"));
        secondGroup = server.createGroup(QStringLiteral("Reviewers"));
        server.addToGroup(bob.id, firstGroup);
        server.addToGroup(bob.id, secondGroup);
    }

    int idOf(Who who) const
    {
        switch (who) {
        case Bob:
            return bob.id;
        case Carol:
            return carol.id;
        case BobsFirstGroup:
            return firstGroup;
        default:
            return secondGroup;
        }
    }

    // A, B and C of one row, below the root, with the row's grants.
    RowNodes build(const Row& row, int index)
    {
        const QByteArray tag = QByteArray::number(index);
        int owner = row.ownerOfA;
        if (owner == -1)
            owner = bob.id;
        else if (owner == -2)
            owner = carol.id;
        const auto a = server.addFolder(server.root(), "a" + tag, QStringLiteral("A %1").arg(index), owner);
        const auto b = server.addFolder(a, "b" + tag, QStringLiteral("B %1").arg(index));
        const auto c = server.addCanvas(b, QStringLiteral("C %1").arg(index));
        const std::shared_ptr<Korrin::ServerNode> nodes[] = {a, b, c};
        for (const Grant& grant : row.grants) {
            if (grant.who == Bob || grant.who == Carol)
                server.grantUser(nodes[grant.where], idOf(grant.who), grant.level);
            else
                server.grantGroup(nodes[grant.where], idOf(grant.who), grant.level);
        }
        if (*row.link)
            server.setLink(c, QString::fromLatin1(row.link));
        return {a->name, b->name, IndexTest::IndexServer::canvasIdOf(*c)};
    }

    IndexTest::IndexServer server;
    IndexTest::Account bob;
    IndexTest::Account carol;
    int firstGroup = 0;
    int secondGroup = 0;
};

Permission accessOf(const ServerIndexNode* node)
{
    return node ? node->localAccess.value() : Permission::Nobody;
}

TEST_F(PermissionInheritance, AccessFollowsDepthGrantsOwnershipAndLink)
{
    std::vector<RowNodes> built;
    for (size_t i = 0; i < rows().size(); ++i)
        built.push_back(build(rows()[i], int(i)));

    IndexTest::IndexClient client(server, bob.token);
    ASSERT_TRUE(client.subscribe());
    Quillon::ServerIndex* index = client.index();
    // The group-membership cache is rebuilt once the client has applied what it received.
    ASSERT_TRUE(client.pump([&] { return index->cachedGroups().value(secondGroup).contains(bob.id); }));
    client.settle();
    EXPECT_EQ(index->cachedGroups().value(firstGroup), QSet<int>{bob.id});

    for (size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        const RowNodes& nodes = built[i];
        SCOPED_TRACE(row.name);
        const ServerIndexFolder* a = dynamic_cast<ServerIndexFolder*>(index->attribute(nodes.a));
        const ServerIndexFolder* b = a ? dynamic_cast<ServerIndexFolder*>(a->attribute(nodes.b)) : nullptr;
        const CanvasDocument* c = index->findByCanvasId(nodes.canvasId);
        ASSERT_TRUE(c) << "the canvas is visible to Bob";
        EXPECT_EQ(accessOf(a), row.onA);
        EXPECT_EQ(accessOf(b), row.onB);
        EXPECT_EQ(accessOf(c), row.onC);
        for (const ServerIndexNode* node : {static_cast<const ServerIndexNode*>(a), static_cast<const ServerIndexNode*>(b),
                                            static_cast<const ServerIndexNode*>(c)}) {
            if (node) {
                EXPECT_FALSE(node->localEffectivePermissions.value().userPermissions.contains(1)) << node->name().constData();
            }
        }
        EXPECT_EQ(b ? b->depth() : -1, 2);
        EXPECT_EQ(c->depth(), 3);
    }
}

TEST_F(PermissionInheritance, AdministratorGetsEditWhereAGrantSaysView)
{
    const IndexTest::Account ada = server.createUser(QStringLiteral("Ada"), true);
    const auto a = server.addFolder(server.root(), "admin-a", QStringLiteral("A"));
    const auto c = server.addCanvas(a, QStringLiteral("C"));
    server.grantUser(a, ada.id, View);
    IndexTest::IndexClient client(server, ada.token);
    ASSERT_TRUE(client.subscribe());
    Quillon::ServerIndex* index = client.index();
    const CanvasDocument* canvas = index->findByCanvasId(IndexTest::IndexServer::canvasIdOf(*c));
    ASSERT_TRUE(canvas);
    EXPECT_EQ(accessOf(index->findByFolderId("admin-a")), Edit);
    EXPECT_EQ(accessOf(canvas), Edit);
}

TEST_F(PermissionInheritance, LiveChangesReachTheNodesBelowAndStopWhereNothingChanges)
{
    const int thirdGroup = server.createGroup(QStringLiteral("Latecomers"));
    const auto a = server.addFolder(server.root(), "live-a", QStringLiteral("A"));
    const auto b = server.addFolder(a, "live-b", QStringLiteral("B"));
    const auto c = server.addCanvas(b, QStringLiteral("C"));
    server.grantUser(a, bob.id, View);
    server.grantGroup(b, thirdGroup, Edit);
    IndexTest::IndexClient client(server, bob.token);
    ASSERT_TRUE(client.subscribe());
    Quillon::ServerIndex* index = client.index();
    CanvasDocument* canvas = index->findByCanvasId(IndexTest::IndexServer::canvasIdOf(*c));
    ASSERT_TRUE(canvas);
    ServerIndexFolder* folderB = dynamic_cast<ServerIndexFolder*>(canvas->parentFolder());
    ASSERT_TRUE(folderB);
    ASSERT_TRUE(client.pump([&] { return index->cachedGroups().contains(firstGroup); }));
    EXPECT_EQ(accessOf(canvas), View);
    EXPECT_TRUE(folderB->hasGroupsListener()) << "user and group grants meet here";

    // Joining the group re-resolves the nodes that mix user and group grants.
    server.addToGroup(bob.id, thirdGroup);
    ASSERT_TRUE(client.pump([&] { return accessOf(canvas) == Edit; }));
    EXPECT_EQ(accessOf(folderB), Edit);
    EXPECT_EQ(accessOf(index->findByFolderId("live-a")), View);

    // Only the sharing flag changes on B: B's resolved list takes it, C's list is not written again.
    int writesBelow = 0;
    canvas->localEffectivePermissions.addListener([&](Ostrel::Attribute*, int) { ++writesBelow; }, Ostrel::Attribute::ROLE_CHANGE);
    const bool flag = !folderB->permissionOverrides.value().editorsCanShare;
    server.change([&] { server.server().permissionManager()->setEditorsCanShare(flag, b); });
    ASSERT_TRUE(client.pump([&] { return folderB->localEffectivePermissions.value().editorsCanShare == flag; }));
    client.settle();
    EXPECT_EQ(writesBelow, 0);

    // A new grant higher up reaches the canvas.
    server.grantUser(a, bob.id, Edit);
    server.grantGroup(b, thirdGroup, View);
    ASSERT_TRUE(client.pump([&] { return folderB->cachedAcl().groupPermissions.value(thirdGroup).permission == View; }));
    EXPECT_EQ(accessOf(canvas), Edit);
    EXPECT_EQ(writesBelow > 0, true);
}

} // namespace
