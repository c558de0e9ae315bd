/*
 * Exercises the handler's permission operations on canvases and folders against a real permission
 * manager and a small index tree built in memory. The handler finds the node, checks the acting
 * user's right to the action and passes the change to the manager, so the tests look at the
 * outcome, the stored overrides, the node's owner attribute and the audit log. Canvases are
 * addressed by their canvas-id attribute and folders by name, while the manager is asked for
 * overrides by node id. Tests share the nodes between their steps, so the order of calls within a
 * test matters.
 */
#include "AuthFixture.h"

#include "accounts/PermissionManager.h"
#include "futures/QueuedImmediateExecutor.h"

#include <functional>
#include <tuple>

using namespace Korrin;
using namespace AccountTests;

namespace {

using Strings = std::vector<QString>;

// A server index root -> "Projects" (owned by Alice) -> canvas "canvas-1" (owned by Alice), and
// Alice's trash folder with canvas "canvas-trash"; the handler works over the real permission manager.
class PermissionAdministrationTest : public AuthFixture {
protected:
    // Builds in order of dependence: users first, because the nodes carry their ids; then the
    // tree; then the manager that works on it; and last the handler.
    void SetUp() override
    {
        AuthFixture::SetUp();
        if (IsSkipped())
            return;
        alice = storedUser(QStringLiteral("alice@example.org"));
        bob = storedUser(QStringLiteral("bob@example.org"));
        carol = storedUser(QStringLiteral("carol@example.org"));
        admin = storedUser(QStringLiteral("root@example.org"), true);
        team = createGroup(QStringLiteral("Team"));
        root = std::make_shared<TestNode>("root", "server_index", "root");
        projects = root->addChild("f1", "server_index_folder", "Projects");
        canvas = projects->addChild("c1", "canvas_document", "Canvas");
        canvas->setStringAttribute("canvas-id", QStringLiteral("canvas-1"));
        // The trash folder's node id ends in the number of the user it belongs to, so alice must
        // be stored before the tree is built.
        trash = root->addChild(QByteArray("trash.") + QByteArray::number(alice.id), "server_index_folder", "Trash");
        trashed = trash->addChild("c2", "canvas_document", "Old");
        trashed->setStringAttribute("canvas-id", QStringLiteral("canvas-trash"));
        // The root gets no owner; the remaining nodes belong to alice.
        for (const auto& node : {projects, canvas, trash, trashed})
            node->setIntAttribute("owner", alice.id);
        host.setRoot(root);
        permissions = std::make_unique<PermissionManager>(host, *users, db->connection().get());
        // The manager has to finish loading before the handler starts and before overrides are set
        // on it.
        permissions->waitForLoad();
        // The fixture gets only a plain pointer; this class owns the manager. It has to be set
        // before startAuth, so that the handler is started with the real manager.
        permissionManager = permissions.get();
        startAuth();
        // Makes carol an editor who is not the owner, on both nodes. These calls go straight to
        // the manager and bypass the handler, so they leave no entry that newAudit would return.
        ASSERT_TRUE(permissions->setUserPermissionOverride(carol.id, canvas, Permission::Edit));
        ASSERT_TRUE(permissions->setUserPermissionOverride(carol.id, projects, Permission::Edit));
        auditEntries();
    }
    // Takes things down in reverse: the handler uses the manager, and the manager uses the users
    // and the connection of the base fixture. This also runs after a skipped SetUp, when
    // permissions is still null and resetting it does nothing.
    void TearDown() override
    {
        auth.reset();
        permissions.reset();
        AuthFixture::TearDown();
    }
    // Audit entries written since the last call.
    Strings newAudit()
    {
        Strings all = auditEntries();
        Strings fresh(all.begin() + std::ptrdiff_t(seenAudit), all.end());
        seenAudit = all.size();
        return fresh;
    }

    User alice, bob, carol, admin;
    Group team;
    std::shared_ptr<TestNode> root, projects, canvas, trash, trashed;
    std::unique_ptr<PermissionManager> permissions;
    // Number of log entries already returned by newAudit.
    size_t seenAudit = 0;
};

// Each operation on an ordinary canvas and folder, on a trashed canvas, and on unknown ids, for the
// owner, a user without rights and an administrator.
TEST_P(PermissionAdministrationTest, OutcomesPerOperation)
{
    using Op = std::function<Futures::Future<Futures::Unit>(const QByteArray& id, const ActingUser&)>;
    // Drops the value of a reading operation, so that its future fits the same Op type as the
    // operations that return nothing.
    const auto unit = [](auto future) { return std::move(future).thenValue([](auto) {}); };
    struct Case {
        const char* name;
        // Decides which id a row is run with and whether it is tried on the trashed canvas. Folder
        // rows never use trashRefusal.
        bool canvasOp;
        Op run;
        const char* refusal; // what a user without rights gets on an ordinary node
        const char* trashRefusal; // what even an administrator gets on a trashed canvas; nullptr: allowed
    };
    const char* editDoc = "denied: User is not allowed to edit settings this document";
    const char* viewDoc = "denied: User is not allowed to view settings this document";
    const char* editFolder = "denied: User is not allowed to edit permissions for this folder";
    // The ids are copied into locals that the lambdas capture by reference, which is fine because
    // the table is used only within this test.
    const int b = bob.id;
    const int g = team.id;
    // The rows run in this order on the same two nodes. A row that gives bob or the team a level
    // is followed by the one that clears it, so bob holds no entry of his own when the reading
    // rows expect him to be refused. The link is set to None, which opens the canvas to nobody.
    const std::vector<Case> cases = {
        {"set canvas user", true, [&](auto& id, auto& a) { return auth->setCanvasUserPermission(b, id, Permission::View, a); }, editDoc, editDoc},
        {"clear canvas user", true, [&](auto& id, auto& a) { return auth->clearCanvasUserPermission(b, id, a); }, editDoc, editDoc},
        {"set canvas group", true, [&](auto& id, auto& a) { return auth->setCanvasGroupPermission(g, id, Permission::View, a); }, editDoc, editDoc},
        {"clear canvas group", true, [&](auto& id, auto& a) { return auth->clearCanvasGroupPermission(g, id, a); }, editDoc, editDoc},
        {"canvas sharing flag", true, [&](auto& id, auto& a) { return auth->setCanvasEditorsCanShare(id, true, a); },
         "denied: User is not allowed to set editors can share this document", "denied: User is not allowed to set editors can share this document"},
        {"canvas link", true, [&](auto& id, auto& a) { return auth->setCanvasLinkPermission(id, Permission::None, a); }, editDoc, editDoc},
        {"canvas link read", true, [&](auto& id, auto& a) { return unit(auth->canvasLinkPermission(id, a)); }, viewDoc, nullptr},
        {"canvas permissions", true, [&](auto& id, auto& a) { return unit(auth->canvasPermissions(id, a)); }, viewDoc, nullptr},
        {"set folder user", false, [&](auto& id, auto& a) { return auth->setFolderUserPermission(b, id, Permission::View, a); }, editFolder, nullptr},
        {"clear folder user", false, [&](auto& id, auto& a) { return auth->clearFolderUserPermission(b, id, a); }, editFolder, nullptr},
        {"set folder group", false, [&](auto& id, auto& a) { return auth->setFolderGroupPermission(g, id, Permission::View, a); }, editFolder, nullptr},
        {"clear folder group", false, [&](auto& id, auto& a) { return auth->clearFolderGroupPermission(g, id, a); }, editFolder, nullptr},
        {"folder sharing flag", false, [&](auto& id, auto& a) { return auth->setFolderEditorsCanShare(id, true, a); },
         "denied: User is not allowed to set editors can share for this folder", nullptr},
        {"folder permissions", false, [&](auto& id, auto& a) { return unit(auth->folderPermissions(id, a)); },
         "denied: User is not allowed to view permissions for this folder", nullptr},
    };
    User blocked = alice;
    blocked.blocked = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A canvas is named by its canvas-id and a folder by its display name; the node ids, c1
        // and f1, are not used in these calls.
        const QByteArray id = c.canvasOp ? QByteArray("canvas-1") : QByteArray("Projects");
        EXPECT_EQ(outcome(c.run(id, actingAs(alice))), "ok");
        EXPECT_EQ(outcome(c.run(id, actingAs(admin))), "ok");
        // Runs after the owner and the administrator have already made the change, so bob is
        // refused even where the call would alter nothing.
        EXPECT_EQ(outcome(c.run(id, actingAs(bob))), c.refusal);
        // Being the owner does not help: the block is reported ahead of success. The flag is set
        // on a copy, so it is the acting user passed in that counts.
        EXPECT_EQ(outcome(c.run(id, actingAs(blocked))), "blocked: User alice@example.org is blocked");
        EXPECT_EQ(outcome(c.run("missing", actingAs(admin))),
                  c.canvasOp ? "not found: Failed to find canvas missing" : "not found: Failed to find folder missing");
        // Being an administrator does not lift the limits of the trash: settings there can be read
        // but not changed. Folder rows get the name of a canvas node instead, which the folder
        // lookup must not accept.
        if (c.canvasOp)
            EXPECT_EQ(outcome(c.run("canvas-trash", actingAs(admin))), c.trashRefusal ? c.trashRefusal : "ok");
        else
            EXPECT_EQ(outcome(c.run("Canvas", actingAs(admin))), "not found: Failed to find folder Canvas");
    }
    // The root answers to its name; its permissions are read, never changed.
    EXPECT_EQ(outcome(auth->folderPermissions("root", actingAs(admin))), "ok");
    // Refused even to an administrator, with the same text that a user without rights gets on an
    // ordinary folder.
    EXPECT_EQ(outcome(auth->setFolderUserPermission(b, "root", Permission::View, actingAs(admin))), editFolder);
    EXPECT_EQ(outcome(auth->setFolderEditorsCanShare("root", false, actingAs(admin))),
              "denied: User is not allowed to set editors can share for this folder");
    // Nothing changed on the trashed canvas.
    EXPECT_TRUE(permissions->permissionOverrides("c2").userPermissions.isEmpty());
}

// The lookups check their action only; without documents or a server index every operation fails.
TEST_P(PermissionAdministrationTest, LookupsAndMissingIndex)
{
    // The block is not looked at by the two lookups, so both succeed for this user. The operations
    // tested above report the block themselves; code that calls a lookup directly gets no such
    // check.
    User blocked = alice;
    blocked.blocked = true;
    EXPECT_EQ(auth->findServerIndexNodeForCanvas("canvas-1", DocumentAction::ViewSettings, actingAs(blocked)).get()->nodeId(), "c1");
    EXPECT_EQ(auth->findFolder("Projects", FolderAction::ViewPermissions, actingAs(blocked)).get()->nodeId(), "f1");
    EXPECT_EQ(outcome(auth->findFolder("Projects", FolderAction::ChangeOwner, actingAs(bob))),
              "denied: User is not allowed to change owner for this folder");
    // The index is switched off first and stays off when the documents go too. The message then
    // changes to the one about documents, so that check comes before the one for the index.
    host.setHasServerIndex(false);
    EXPECT_EQ(outcome(auth->canvasPermissions("canvas-1", actingAs(admin))), "error: Null ServerIndex");
    host.setHasServerDocuments(false);
    EXPECT_EQ(outcome(auth->folderPermissions("Projects", actingAs(admin))), "error: Null ServerDocumentsPtr");
}

// The owner cannot be given a lesser level; ownership moves only to a user who may own, leaving the
// previous owner an explicit Edit, with one audit entry per change.
TEST_P(PermissionAdministrationTest, OwnerProtectionAndTransfer)
{
    EXPECT_EQ(outcome(auth->setCanvasUserPermission(alice.id, "canvas-1", Permission::View, actingAs(admin))),
              "denied: Can't set View permissions for the canvas owner");
    // The rule holds for folders as for canvases, and an administrator is bound by it as well.
    EXPECT_EQ(outcome(auth->setFolderUserPermission(alice.id, "Projects", Permission::None, actingAs(admin))),
              "denied: Can't set None permissions for the folder owner");
    // Making the owner the owner again is accepted and changes nothing, so it leaves no audit
    // entry.
    EXPECT_EQ(outcome(auth->setCanvasUserPermission(alice.id, "canvas-1", Permission::Owner, actingAs(alice))), "ok");
    EXPECT_EQ(outcome(auth->setCanvasUserPermission(bob.id, "canvas-1", Permission::Nobody, actingAs(alice))),
              "error: Not implemented");
    // Covers the four calls above: three that failed and one that had no effect.
    EXPECT_TRUE(newAudit().empty());

    // A refused new owner changes nothing, not even the previous owner's entry.
    EXPECT_EQ(outcome(auth->setCanvasUserPermission(4242, "canvas-1", Permission::Owner, actingAs(alice))),
              "denied: User 4242 does not exist");
    // Alice's rights come from the owner attribute and not from an override. An Edit entry for her
    // would mean that the transfer had begun before the new owner was checked.
    EXPECT_FALSE(permissions->permissionOverrides("c1").userPermissions.contains(alice.id));
    EXPECT_EQ(canvas->intAttribute("owner"), alice.id);
    EXPECT_TRUE(newAudit().empty());

    EXPECT_EQ(outcome(auth->setCanvasUserPermission(bob.id, "canvas-1", Permission::Owner, actingAs(alice))), "ok");
    EXPECT_EQ(canvas->intAttribute("owner"), bob.id);
    // One transfer makes two changes, audited in this order: first the previous owner's Edit, then
    // the new owner's Owner.
    const Strings entries = newAudit();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("Change permission")) && entries[0].contains(QString::number(alice.id)) &&
                entries[0].contains(QStringLiteral("Edit")));
    EXPECT_TRUE(entries[1].startsWith(QStringLiteral("Change permission")) && entries[1].contains(QString::number(bob.id)) &&
                entries[1].contains(QStringLiteral("Owner")));
    // Without the explicit Edit, alice would have no entry of her own on the canvas once the owner
    // attribute names bob.
    EXPECT_EQ(permissions->effectivePermissions(*canvas).userPermissions.value(alice.id).permission, Permission::Edit);
    // Alice is no longer the owner and so may not hand ownership on.
    EXPECT_EQ(outcome(auth->setCanvasUserPermission(carol.id, "canvas-1", Permission::Owner, actingAs(alice))),
              "denied: User is not allowed to change owner this document");

    // Ownership of an unowned node is not handed out.
    const std::shared_ptr<TestNode> unowned = projects->addChild("c3", "canvas_document", "Free");
    // The node is added after the manager has loaded and has no owner attribute. The transfer to
    // carol completes with "ok", yet the attribute stays absent and nothing is audited, so the
    // outcome by itself does not prove a change of owner.
    unowned->setStringAttribute("canvas-id", QStringLiteral("canvas-free"));
    EXPECT_EQ(outcome(auth->setCanvasUserPermission(carol.id, "canvas-free", Permission::Owner, actingAs(admin))), "ok");
    EXPECT_FALSE(unowned->intAttribute("owner").has_value());
    EXPECT_TRUE(newAudit().empty());
}

// Only real changes are audited; a group level above Edit needs the right to change the owner.
TEST_P(PermissionAdministrationTest, ChangesAuditedOnceAndGroupOwnerLevelsNeedOwnership)
{
    EXPECT_EQ(outcome(auth->setCanvasUserPermission(bob.id, "canvas-1", Permission::View, actingAs(carol))), "ok");
    // Repeats the level that bob already has. The next call clears an entry that admin never had,
    // and the one after it sets the sharing flag to the value it already has, so of the four calls
    // only the first is audited.
    EXPECT_EQ(outcome(auth->setCanvasUserPermission(bob.id, "canvas-1", Permission::View, actingAs(carol))), "ok");
    EXPECT_EQ(outcome(auth->clearCanvasUserPermission(admin.id, "canvas-1", actingAs(carol))), "ok");
    EXPECT_EQ(outcome(auth->setCanvasEditorsCanShare("canvas-1", true, actingAs(alice))), "ok");
    EXPECT_EQ(newAudit().size(), 1u);
    // The flag was on, so this is a real change. It also takes away carol's right to edit the
    // canvas settings, while her right on the folder, which has its own flag, is needed again
    // below.
    EXPECT_EQ(outcome(auth->setCanvasEditorsCanShare("canvas-1", false, actingAs(alice))), "ok");
    Strings entries = newAudit();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].contains(QStringLiteral("editors_can_share")) && entries[0].contains(QStringLiteral("false")));
    // With sharing off, editing the settings takes the owner.
    EXPECT_EQ(outcome(auth->setCanvasUserPermission(bob.id, "canvas-1", Permission::Edit, actingAs(carol))),
              "denied: User is not allowed to edit settings this document");

    // The permission manager itself refuses Nobody for a group.
    const std::string changeOwner = "denied: User is not allowed to change owner for this folder";
    // The rows build on each other. Edit is stored first, then the owner raises it to Owner, and
    // the refused Nobody of the last row leaves that Owner in place, which is why its expected
    // stored level is Owner.
    for (const auto& [level, byEditor, byOwner, stored] :
         {std::tuple(Permission::Edit, std::string("ok"), std::string("ok"), Permission::Edit),
          std::tuple(Permission::Owner, changeOwner, std::string("ok"), Permission::Owner),
          std::tuple(Permission::Nobody, changeOwner, std::string("denied: Invalid permission Nobody"), Permission::Owner)}) {
        SCOPED_TRACE(int(level));
        // The editor goes first. For the two higher levels she is stopped by the right to change
        // the owner, before the value itself is judged; the owner passes that check and meets the
        // manager's own rule on Nobody.
        EXPECT_EQ(outcome(auth->setFolderGroupPermission(team.id, "Projects", level, actingAs(carol))), byEditor);
        EXPECT_EQ(outcome(auth->setFolderGroupPermission(team.id, "Projects", level, actingAs(alice))), byOwner);
        // The manager is asked by node id, f1, although the handler was given the folder's name.
        EXPECT_EQ(permissions->permissionOverrides("f1").groupPermissions.value(team.id).permission, stored);
    }
    EXPECT_EQ(outcome(auth->setCanvasGroupPermission(team.id, "canvas-1", Permission::Owner, actingAs(alice))), "ok");

    // A canvas without a link setting reads as None.
    EXPECT_EQ(auth->canvasLinkPermission("canvas-1", actingAs(alice)).get(), Permission::None);
    // A link cannot carry ownership, whoever asks: even the owner of the canvas is refused.
    EXPECT_EQ(outcome(auth->setCanvasLinkPermission("canvas-1", Permission::Owner, actingAs(alice))),
              "denied: Invalid value for link_permission Owner");
    EXPECT_EQ(outcome(auth->setCanvasLinkPermission("canvas-1", Permission::View, actingAs(alice))), "ok");
    EXPECT_EQ(auth->canvasLinkPermission("canvas-1", actingAs(alice)).get(), Permission::View);
    // The log also holds the group changes made above, so only the newest entry is compared.
    EXPECT_TRUE(newAudit().back().startsWith(QStringLiteral("Change link permission")));
}

// Called from inside a task of the queued immediate executor, the operation completes right after it.
TEST_P(PermissionAdministrationTest, InsideAQueuedTaskTheLookupRunsAfterIt)
{
    // The future is created inside the task and read after it, so it needs a place outside that
    // can start out empty.
    std::optional<Futures::Future<Permission>> pending;
    // Starts as true so that the check below also fails if the task never runs.
    bool readyInside = true;
    // While a task is running, the executor queues further work and runs it when the task returns.
    // The lookup is therefore pending inside and finished once add() comes back. Waiting for it
    // with get() inside the task would block the very thread that has to run it.
    Futures::QueuedImmediateExecutor::instance().add([&] {
        pending.emplace(auth->canvasLinkPermission("canvas-1", actingAs(alice)));
        readyInside = pending->isReady();
    });
    EXPECT_FALSE(readyInside);
    // A fatal check, because get() on a future that never became ready would hang the test.
    ASSERT_TRUE(pending->isReady());
    EXPECT_EQ(std::move(*pending).get(), Permission::None);
    // Outside such a task there is nothing to wait behind, so the same call returns a finished
    // future.
    EXPECT_TRUE(auth->canvasLinkPermission("canvas-1", actingAs(alice)).isReady());
}

// Runs every test above once for each entry of ACCOUNT_BACKENDS.
INSTANTIATE_TEST_SUITE_P(Databases, PermissionAdministrationTest, ACCOUNT_BACKENDS);

} // namespace
