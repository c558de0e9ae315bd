/*
 * Grants levels to users, groups, owners and share links at several heights above a canvas and
 * compares the manager's answers with rules worked out separately in expected(). The matrix test
 * sends the same cells through checkAll() before and after a restart, which judges both the state
 * in memory and the one reloaded. Other tests pin down nearest entries, link levels, effective
 * levels, deletion, threads, failed writes and loading. Queued SQL is drained before a restart,
 * because the new manager gets its user and group entries from the database.
 */
#include "PermissionFixture.h"

#include "support/Gate.h"
#include "support/TraceCapture.h"

#include <atomic>
#include <thread>

using namespace Korrin;
using namespace AccountTests;

namespace {

enum class Actor { Admin, DirectUser, GroupMember, FolderOwner, LinkUser, Stranger };

const char* actorName(Actor actor)
{
    switch (actor) {
    case Actor::Admin: return "admin";
    case Actor::DirectUser: return "user entry";
    case Actor::GroupMember: return "group entry";
    case Actor::FolderOwner: return "owner";
    case Actor::LinkUser: return "share link";
    case Actor::Stranger: return "stranger";
    }
    return "?";
}

// What the rules give, worked out apart from the manager: the grant of `granted` sits `distance`
// levels above the canvas.
bool expected(Actor actor, Permission granted, int distance, Permission required)
{
    switch (actor) {
    case Actor::Admin:
        // True even for Permission::Nobody, so the caller has to rule that level out first.
        return true;
    case Actor::DirectUser:
    case Actor::GroupMember:
    case Actor::LinkUser:
        // Distance plays no part for these actors. With View granted, a required Edit gives false;
        // with Edit granted, a required View gives true. Owner is excluded first, as these grants
        // do not confer ownership.
        return required != Permission::Owner && required <= granted;
    case Actor::FolderOwner:
        // Owning the canvas itself gives full rights. Owning a folder above it, at distance 1 to
        // 3, gives View and Edit on the canvas but not Owner.
        return distance == 0 || required != Permission::Owner;
    case Actor::Stranger:
        return false;
    }
    return false;
}

class PermissionMatrixTest : public PermissionFixture {
protected:
    // The distance counts levels up from the canvas, as in above(): 0 is the canvas, 3 is f1.
    struct Cell {
        Actor actor;
        Permission granted;
        int distance;
    };

    // One fresh user per cell, with its grant written through the manager.
    std::vector<std::pair<Cell, ActingUser>> grantAll()
    {
        std::vector<std::pair<Cell, ActingUser>> cells;
        int n = 0;
        for (Actor actor : {Actor::Admin, Actor::DirectUser, Actor::GroupMember, Actor::FolderOwner, Actor::LinkUser,
                            Actor::Stranger})
            for (Permission granted : {Permission::View, Permission::Edit})
                for (int distance = 0; distance < 4; ++distance) {
                    // Leaves out combinations that would add nothing: a link exists only on the
                    // canvas, and owners, admins and strangers have no granted level to vary. That
                    // gives 4 admin, 8 user, 8 group, 4 owner, 2 link and 4 stranger cells, 30 in
                    // total.
                    if ((actor == Actor::LinkUser && distance > 0) ||
                        ((actor == Actor::FolderOwner || actor == Actor::Admin || actor == Actor::Stranger) &&
                         granted == Permission::Edit))
                        continue;
                    // Counted after the skip, so names and addresses run from u1 to u30 without
                    // gaps or duplicates.
                    ++n;
                    UserFields fields;
                    fields.fullName = QStringLiteral("u%1").arg(n);
                    fields.email = QStringLiteral("u%1@example.com").arg(n);
                    fields.admin = actor == Actor::Admin;
                    User user = users->createUser(fields).get();
                    const auto node = above(distance);
                    if (actor == Actor::DirectUser) {
                        EXPECT_TRUE(permissions->setUserPermissionOverride(user.id, node, granted));
                    }
                    if (actor == Actor::GroupMember) {
                        const Group group = createGroup(QStringLiteral("g%1").arg(n));
                        users->addUserToGroup(user.id, group.id).get();
                        EXPECT_TRUE(permissions->setGroupPermissionOverride(group.id, node, granted));
                        // The User value from createUser() predates the membership. It is fetched
                        // again so that the acting user built below knows its group.
                        user = users->findUserById(user.id).get();
                    }
                    if (actor == Actor::FolderOwner) {
                        // One owner per node: the cell of each distance owns its own node.
                        EXPECT_TRUE(permissions->setOwner(user.id, node));
                    }
                    ActingUser actor_ = acting(user);
                    // The id matches the canvas-id attribute set by the fixture. The level itself
                    // is not set here but in checkAll().
                    if (actor == Actor::LinkUser)
                        actor_.linkCanvasIds.insert("canvas-1");
                    cells.push_back({Cell{actor, granted, distance}, actor_});
                }
        return cells;
    }

    void checkAll(const std::vector<std::pair<Cell, ActingUser>>& cells, const std::shared_ptr<TestNode>& link)
    {
        // The order of cells matters: strangers come after the link users, so they are checked
        // while the link still stands at Edit. Having no link id, they must get nothing from it.
        for (const auto& [cell, actor] : cells) {
            // The link level lives on the canvas; set it to the cell's level while its cell is checked.
            if (cell.actor == Actor::LinkUser)
                link->setStringAttribute("link-permission", permissionToStr(cell.granted));
            for (Permission required : {Permission::View, Permission::Edit, Permission::Owner, Permission::Nobody}) {
                SCOPED_TRACE(testing::Message() << actorName(cell.actor) << " granted " << int(cell.granted)
                                                << " at distance " << cell.distance << ", required " << int(required));
                // Nobody is refused to everyone, admins included. It is tested before expected(),
                // which would answer true for an admin.
                const bool want = required != Permission::Nobody &&
                                  expected(cell.actor, cell.granted, cell.distance, required);
                EXPECT_EQ(permissions->hasPermission(actor, required, *canvas), want);
            }
            if (cell.actor == Actor::DirectUser) {
                // Depth is the negated distance: a grant on f2, two levels up, is reported with
                // depth -2, one on the canvas with depth 0.
                const ResourcePermissions effective = permissions->effectivePermissions(*canvas);
                EXPECT_EQ(effective.userPermissions.value(actor.user.id),
                          AccessControlList::PermissionWithDepth(cell.granted, -cell.distance));
            }
        }
        // Takes the link level off again, so that a second pass over the same nodes starts as the
        // first did.
        link->setStringAttribute("link-permission", QStringLiteral("None"));
    }
};

TEST_P(PermissionMatrixTest, ActorResourceActionAndDepthBeforeAndAfterARestart)
{
    // The cells are kept across the restart, so the second pass asks the same questions with the
    // same users.
    const auto cells = grantAll();
    ASSERT_EQ(cells.size(), 30u);
    checkAll(cells, canvas);
    drainSql();
    // User and group entries are read back from the database here. Owners and link levels are
    // attributes of the nodes, which stay in place.
    restartAll();
    checkAll(cells, canvas);
}

TEST_P(PermissionMatrixTest, NearestEntriesDecide)
{
    const User user = createUser(QStringLiteral("Near"), QStringLiteral("near@example.com"));
    const Group a = createGroup(QStringLiteral("A"));
    const Group b = createGroup(QStringLiteral("B"));
    users->addUserToGroup(user.id, a.id).get();
    users->addUserToGroup(user.id, b.id).get();
    // Fetched after both groups were joined, so the acting user carries both memberships.
    const ActingUser actor = acting(users->findUserById(user.id).get());
    // A group's nearer View hides its own Edit further up; another group's Edit still counts.
    permissions->setGroupPermissionOverride(a.id, canvas, Permission::View);
    permissions->setGroupPermissionOverride(a.id, above(1), Permission::Edit);
    EXPECT_TRUE(permissions->hasPermission(actor, Permission::View, *canvas));
    EXPECT_FALSE(permissions->hasPermission(actor, Permission::Edit, *canvas));
    // Each group is first reduced to its nearest entry, then the groups are combined by the higher
    // level: A gives View from the canvas, B gives Edit from f2, so the result is Edit.
    permissions->setGroupPermissionOverride(b.id, above(2), Permission::Edit);
    EXPECT_TRUE(permissions->hasPermission(actor, Permission::Edit, *canvas));
    // A user entry on the nearest node decides even when it is lower.
    permissions->setUserPermissionOverride(user.id, canvas, Permission::None);
    EXPECT_FALSE(permissions->hasPermission(actor, Permission::View, *canvas));
    // Visibility: a folder shows a user who holds View on something below it.
    const User other = createUser(QStringLiteral("Far"), QStringLiteral("far@example.com"));
    permissions->setUserPermissionOverride(other.id, canvas, Permission::View);
    EXPECT_TRUE(permissions->isNodeVisibleToUser(acting(other), *above(2)));
    // Being visible is weaker than View: the folder can be shown, yet the entry on the canvas
    // grants no level on the folder itself.
    EXPECT_FALSE(permissions->hasPermission(acting(other), Permission::View, *above(2)));
    permissions->setUserPermissionOverride(other.id, canvas, Permission::None);
    EXPECT_FALSE(permissions->isNodeVisibleToUser(acting(other), *above(2)));
}

TEST_P(PermissionMatrixTest, LinkLevelsAboveEditGrantNothing)
{
    const User user = createUser(QStringLiteral("Link"), QStringLiteral("link@example.com"));
    ActingUser actor = acting(user);
    actor.linkCanvasIds.insert("canvas-1");
    for (const char* level : {"Owner", "Nobody"}) {
        // Set on the node directly, because setCanvasLinkPermission() throws for Owner.
        canvas->setStringAttribute("link-permission", QString::fromLatin1(level));
        EXPECT_EQ(permissions->canvasLinkPermission(*canvas), Permission::None);
        EXPECT_FALSE(permissions->hasPermission(actor, Permission::View, *canvas));
        EXPECT_FALSE(permissions->hasPermission(actor, Permission::Owner, *canvas));
    }
    // Shows that the refusals above come from the level and not from the link id, as the same
    // actor now gets in.
    canvas->setStringAttribute("link-permission", QStringLiteral("Edit"));
    EXPECT_TRUE(permissions->hasPermission(actor, Permission::Edit, *canvas));
    // The same user without the link id gets nothing, even with the link at Edit.
    EXPECT_FALSE(permissions->hasPermission(acting(user), Permission::View, *canvas));
}

TEST_P(PermissionMatrixTest, EffectivePermissionsResolveGroupsByDepth)
{
    const User seven = createUser(QStringLiteral("Seven"), QStringLiteral("seven@example.com"));
    const User member = createUser(QStringLiteral("Member"), QStringLiteral("member@example.com"));
    const Group three = createGroup(QStringLiteral("Three"));
    users->addUserToGroup(seven.id, three.id).get();
    users->addUserToGroup(member.id, three.id).get();
    permissions->setUserPermissionOverride(seven.id, above(1), Permission::View);
    permissions->setGroupPermissionOverride(three.id, canvas, Permission::Edit);
    ResourcePermissions effective = permissions->effectivePermissions(*canvas);
    // The level and the depth have different sources. The user's own View lies on f3, at depth -1,
    // while the group's Edit lies nearer, on the canvas. The nearer group entry raises the level
    // to Edit, and the depth stays that of the user's own entry.
    EXPECT_EQ(effective.userPermissions.value(seven.id), AccessControlList::PermissionWithDepth(Permission::Edit, -1));
    // Access through a group alone does not put a member in the user list.
    EXPECT_FALSE(effective.userPermissions.contains(member.id));
    EXPECT_TRUE(effective.editorsCanShare);
    // Owners: Owner on their own node, Edit from an ancestor, nothing from the System user.
    permissions->setOwner(member.id, canvas);
    // The owner attribute is written straight to the folders, without going through setOwner().
    above(2)->setIntAttribute("owner", seven.id);
    above(3)->setIntAttribute("owner", 1);
    effective = permissions->effectivePermissions(*canvas);
    // This user has no entry of their own, so ownership alone puts them in the list.
    EXPECT_EQ(effective.userPermissions.value(member.id), AccessControlList::PermissionWithDepth(Permission::Owner, 0));
    EXPECT_FALSE(effective.userPermissions.contains(1));
}

TEST_P(PermissionMatrixTest, DeletedUsersAndGroupsLeaveTheCache)
{
    const User user = createUser(QStringLiteral("Gone"), QStringLiteral("gone@example.com"));
    const User stays = createUser(QStringLiteral("Stays"), QStringLiteral("stays@example.com"));
    const Group group = createGroup(QStringLiteral("Gone group"));
    // Entries on several nodes, because a deletion has to reach the whole cache and not just one
    // node. The user who stays shows that other entries on those nodes survive.
    for (const auto& node : {canvas, above(1), above(3)}) {
        permissions->setUserPermissionOverride(user.id, node, Permission::Edit);
        permissions->setUserPermissionOverride(stays.id, node, Permission::View);
        permissions->setGroupPermissionOverride(group.id, node, Permission::View);
    }
    users->deleteUser(user.id).get();
    users->deleteGroup(group.id).get();
    // Checked right after the deletions complete, before drainSql(): the cache must be up to date
    // by then.
    for (const auto& node : {canvas, above(1), above(3)}) {
        const AccessControlList acl = permissions->permissionOverrides(node->nodeId());
        EXPECT_EQ(acl.userPermissions.keys(), QList<int>{stays.id});
        EXPECT_TRUE(acl.groupPermissions.isEmpty());
    }
    drainSql();
    // The group's grants went with it in the database too: a restart brings nothing back.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM group_permissions")).toInt(), 0);
    restartAll();
    EXPECT_TRUE(permissions->permissionOverrides(canvas->nodeId()).groupPermissions.isEmpty());
    EXPECT_EQ(permissions->permissionOverrides(canvas->nodeId()).userPermissions.keys(), QList<int>{stays.id});
}

TEST_P(PermissionMatrixTest, ConcurrentChangesAndChecksEndInStep)
{
    std::vector<User> people;
    for (int i = 0; i < 4; ++i)
        people.push_back(createUser(QStringLiteral("P%1").arg(i), QStringLiteral("p%1@example.com").arg(i)));
    std::atomic<bool> stop{false};
    std::atomic<long> checks{0};
    std::vector<std::thread> readers;
    // The index is captured by value because the loop variable changes while the threads run. The
    // other captures are references, kept alive by the joins below.
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            const ActingUser actor = acting(people[size_t(r)]);
            while (!stop.load()) {
                permissions->hasPermission(actor, Permission::View, *canvas);
                permissions->effectivePermissions(*canvas);
                ++checks;
            }
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) {
                // The writers share nodes but not entries: on the node k levels up, writer 0
                // changes person k and writer 1 person k + 1, modulo 4. At i = 5 both are on f3,
                // writer 0 with person 1 and writer 1 with person 2, and since 5 % 3 is 2 both
                // clear.
                const User& person = people[size_t((i + w) % 4)];
                const auto node = above(i % 4);
                if (i % 3 == 2)
                    permissions->clearUserPermissionOverride(person.id, node);
                else
                    permissions->setUserPermissionOverride(person.id, node, i % 2 ? Permission::Edit : Permission::View);
            }
        });
    for (auto& t : writers)
        t.join();
    // Set after the writers are joined, so the readers keep checking while changes are still being
    // made.
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_GT(checks.load(), 0);
    // Taken from memory before the restart. The lists read back from the database must equal it,
    // so a write that was lost or ran out of order would show as a difference.
    QList<AccessControlList> before;
    for (int n = 0; n < 4; ++n)
        before.append(permissions->permissionOverrides(above(n)->nodeId()));
    drainSql();
    restartAll();
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(permissions->permissionOverrides(above(n)->nodeId()), before[n]) << n;
}

TEST_P(PermissionMatrixTest, AFailedWriteIsReportedAndDoesNotComeBackAtRestart)
{
    const User user = createUser(QStringLiteral("W"), QStringLiteral("w@example.com"));
    // With the table renamed, the queued INSERT has nowhere to go and fails.
    ASSERT_TRUE(db->exec(QStringLiteral("ALTER TABLE user_permissions RENAME TO user_permissions_away")));
    TestSupport::TraceCapture trace;
    // Still true, because the call answers for the change in memory and does not wait for the SQL.
    EXPECT_TRUE(permissions->setUserPermissionOverride(user.id, canvas, Permission::Edit));
    drainSql();
    // The failure surfaces only in the trace, once the queue has run.
    EXPECT_GE(trace.count("Failed to execute SQL query 'INSERT INTO user_permissions"), 1) << trace.text().constData();
    EXPECT_TRUE(permissions->hasPermission(acting(user), Permission::Edit, *canvas));
    // The table has to be back before the restart, as the new manager reads its entries from it.
    ASSERT_TRUE(db->exec(QStringLiteral("ALTER TABLE user_permissions_away RENAME TO user_permissions")));
    restartAll();
    // The grant existed only in memory, so the reloaded manager does not know it.
    EXPECT_FALSE(permissions->hasPermission(acting(user), Permission::View, *canvas));
}

INSTANTIATE_TEST_SUITE_P(Databases, PermissionMatrixTest, ACCOUNT_BACKENDS);

TEST(PermissionLoad, ChecksWaitForTheLoadAndAFailedLoadFailsStartWithoutHangingChecks)
{
    TestAccountHost host;
    AccountDatabase db(Backend::Sqlite);
    UserManager users(host, db.connection().get());
    auto node = std::make_shared<TestNode>("root", "server_index_folder");
    ActingUser stranger;
    // No such user is created; the id just has to match the row inserted below.
    stranger.user.id = 5000;
    {
        // The load waits behind a task that holds the SQL thread; a check waits behind the load.
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO user_permissions VALUES (5000, 'root', 'View')")));
        // Declared before the manager, so it outlives it; the blocked task holds a reference to
        // it.
        TestSupport::Gate release;
        Futures::via(db.connection().get(), [&] { release.wait(); });
        PermissionManager permissions(host, users, db.connection().get());
        std::atomic<bool> answered{false};
        std::thread check([&] {
            EXPECT_TRUE(permissions.hasPermission(stranger, Permission::View, *node));
            answered = true;
        });
        // Holds whatever the thread timing: with the gate shut the load cannot finish, so no
        // answer can exist yet.
        EXPECT_FALSE(answered.load());
        release.open();
        check.join();
        EXPECT_TRUE(answered.load());
        EXPECT_NO_THROW(permissions.waitForLoad());
    }
    // The user table stays intact, so the load fails on the group table alone.
    ASSERT_TRUE(db.exec(QStringLiteral("DROP TABLE group_permissions")));
    PermissionManager broken(host, users, db.connection().get());
    EXPECT_THROW(broken.waitForLoad(), std::runtime_error);
    // The check returns instead of waiting for a load that will not succeed, and the row for user
    // 5000 still counts.
    EXPECT_TRUE(broken.hasPermission(stranger, Permission::View, *node));
}

} // namespace
