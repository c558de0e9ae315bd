/*
 * Drives a PermissionManager through its single-entry setters, the owner, sharing and link
 * setters, and whole-set requests. Results are compared as return values or exceptions, change
 * events, and rows or audit entries in the database. Changes reach memory and listeners at once
 * while their SQL is queued, so database reads come after drainSql(). events.take() hands over the
 * events so far and empties the list, which is why tests call it just before a step whose events
 * they count.
 */
#include "PermissionFixture.h"

#include "core/KorrinErrors.h"
#include "locking/ScopedLock.h"

using namespace Korrin;
using namespace AccountTests;

namespace {

class PermissionChangesTest : public PermissionFixture {
protected:
    void SetUp() override
    {
        PermissionFixture::SetUp();
        // On a skipped backend the base SetUp returns before it creates the permission manager, so
        // the code below would use a null pointer.
        if (IsSkipped())
            return;
        // One text per signal: the size of events.take() is the number of signals sent, not the
        // number of entries a call changed.
        permissions->permissionsChanged.addListener(lifetime, [this](std::shared_ptr<PermissionNode> node) {
            Locking::ScopedLock lock(events.mutex);
            events.entries.push_back(QStringLiteral("changed ") + QString::fromUtf8(node->nodeId()));
        });
        alice = createUser(QStringLiteral("Alice"), QStringLiteral("alice@example.com"));
        bob = createUser(QStringLiteral("Bob"), QStringLiteral("bob@example.com"));
        team = createGroup(QStringLiteral("Team"));
        // Drops whatever creating the users and the group reported, so tests count from zero.
        events.take();
    }
    // Does not wait for queued writes; callers run drainSql(), or a helper that does, first.
    int rows(const char* table) { return db->scalar(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).toInt(); }
    // Filters by user alone, not by node, so the answer is clear only while the user has a single
    // row.
    QString stored(int userId)
    {
        drainSql();
        return db->scalar(QStringLiteral("SELECT permission FROM user_permissions WHERE user_id = %1").arg(userId)).toString();
    }
    // Gives one "action details" string per audit entry, newest first.
    std::vector<QString> auditActions()
    {
        drainSql();
        std::vector<QString> actions;
        for (const AuditLogEvent& e : audit->select({}, {}).get().events)
            actions.push_back(e.action + QLatin1Char(' ') + e.details);
        return actions;
    }

    User alice;
    User bob;
    Group team;
};

TEST_P(PermissionChangesTest, SingleEntriesWriteOnlyChanges)
{
    EXPECT_TRUE(permissions->setUserPermissionOverride(alice.id, canvas, Permission::View));
    EXPECT_EQ(stored(alice.id), QStringLiteral("View"));
    // The entry already holds View, so this answers false and sends no event: three calls, two
    // events below.
    EXPECT_FALSE(permissions->setUserPermissionOverride(alice.id, canvas, Permission::View));
    EXPECT_TRUE(permissions->setUserPermissionOverride(alice.id, canvas, Permission::Edit));
    EXPECT_EQ(stored(alice.id), QStringLiteral("Edit"));
    // Edit replaced the View row instead of adding a second one.
    EXPECT_EQ(rows("user_permissions"), 1);
    EXPECT_EQ(events.take().size(), 2u);
    EXPECT_TRUE(permissions->clearUserPermissionOverride(alice.id, canvas));
    EXPECT_FALSE(permissions->clearUserPermissionOverride(alice.id, canvas));
    drainSql();
    EXPECT_EQ(rows("user_permissions"), 0);
    EXPECT_EQ(events.take().size(), 1u);
}

TEST_P(PermissionChangesTest, RefusalsComeBeforeAnyChange)
{
    // Ownership goes through setOwner(), not through a user entry. Asking for it here is a
    // std::logic_error, not a PermissionDeniedError.
    EXPECT_THROW(permissions->setUserPermissionOverride(alice.id, canvas, Permission::Owner), std::logic_error);
    EXPECT_THROW(permissions->setGroupPermissionOverride(team.id, canvas, Permission::Nobody), PermissionDeniedError);
    // A group may get Owner through this call, although the same level inside a whole set is
    // refused.
    EXPECT_TRUE(permissions->setGroupPermissionOverride(team.id, canvas, Permission::Owner));
    EXPECT_TRUE(permissions->setGroupPermissionOverride(1, canvas, Permission::Edit));
    try {
        permissions->clearUserPermissionOverride(4242, canvas);
        // Reached only if the call returns without throwing.
        ADD_FAILURE();
    } catch (const PermissionDeniedError& e) {
        EXPECT_STREQ(e.what(), "User 4242 does not exist");
    }
    EXPECT_NO_THROW(permissions->clearUserPermissionOverride(100, canvas));
    try {
        permissions->setGroupPermissionOverride(4242, canvas, Permission::View);
        ADD_FAILURE();
    } catch (const PermissionDeniedError& e) {
        EXPECT_STREQ(e.what(), "Group 4242 does not exist");
    }
    // It has a valid canvas type but no parent, so it is refused for its place outside the tree.
    auto detached = std::make_shared<TestNode>("detached", "canvas_document");
    try {
        permissions->setUserPermissionOverride(alice.id, detached, Permission::View);
        ADD_FAILURE();
    } catch (const PermissionDeniedError& e) {
        EXPECT_STREQ(e.what(), "Node detached is detached from server index");
    }
}

TEST_P(PermissionChangesTest, ClearAllOwnerFlagAndLink)
{
    permissions->clearAllPermissionOverrides(canvas);
    EXPECT_TRUE(events.take().empty());
    permissions->setUserPermissionOverride(alice.id, canvas, Permission::View);
    permissions->setGroupPermissionOverride(team.id, canvas, Permission::View);
    // Bob's entry sits on f3, the canvas's parent. Clearing the canvas removes the two entries
    // there and must leave this row alone.
    permissions->setUserPermissionOverride(bob.id, above(1), Permission::View);
    events.take();
    permissions->clearAllPermissionOverrides(canvas);
    // One event for the node, although a user entry and a group entry went.
    EXPECT_EQ(events.take().size(), 1u);
    drainSql();
    EXPECT_EQ(rows("user_permissions"), 1);
    EXPECT_EQ(rows("group_permissions"), 0);

    EXPECT_TRUE(permissions->setOwner(alice.id, canvas));
    EXPECT_FALSE(permissions->setOwner(alice.id, canvas));
    EXPECT_THROW(permissions->setOwner(4242, canvas), PermissionDeniedError);
    EXPECT_TRUE(permissions->setOwner(100, canvas));

    // Sharing counts as on while the attribute is absent, so asking for true changes nothing and
    // writes no attribute.
    EXPECT_FALSE(permissions->setEditorsCanShare(true, canvas));
    EXPECT_FALSE(canvas->boolAttribute("editors-can-share").has_value());
    EXPECT_TRUE(permissions->setEditorsCanShare(false, canvas));
    // The sharing flag moves the level needed to edit settings: Owner while it is off, Edit while
    // it is on.
    EXPECT_EQ(permissions->permissionForAction(DocumentAction::EditSettings, *canvas), Permission::Owner);
    EXPECT_TRUE(permissions->setEditorsCanShare(true, canvas));
    EXPECT_EQ(permissions->permissionForAction(DocumentAction::EditSettings, *canvas), Permission::Edit);

    EXPECT_TRUE(permissions->setCanvasLinkPermission(Permission::View, canvas));
    EXPECT_FALSE(permissions->setCanvasLinkPermission(Permission::View, canvas));
    try {
        permissions->setCanvasLinkPermission(Permission::Owner, canvas);
        ADD_FAILURE();
    } catch (const PermissionDeniedError& e) {
        EXPECT_STREQ(e.what(), "Invalid value for link_permission Owner");
    }
    // Written straight to the node, since the setter refuses this level. The same request now
    // answers false instead of throwing: an unchanged value is recognised before it is validated.
    canvas->setStringAttribute("link-permission", QStringLiteral("Owner"));
    EXPECT_FALSE(permissions->setCanvasLinkPermission(Permission::Owner, canvas));
}

// The internal server runs on the SQLite account database only.
class InternalServerPermissionChangesTest : public PermissionChangesTest {};

TEST_P(InternalServerPermissionChangesTest, OwnersAreUserTwoOnly)
{
    users->initInternalServer();
    drainSql();
    // User 100 may own a canvas in the previous test; after initInternalServer() that id is
    // refused as well.
    EXPECT_THROW(permissions->setOwner(100, canvas), PermissionDeniedError);
    EXPECT_THROW(permissions->setOwner(alice.id, canvas), PermissionDeniedError);
    EXPECT_TRUE(permissions->setOwner(2, canvas));
}

TEST_P(PermissionChangesTest, WholeSetsAreCheckedFirstThenAppliedAndAudited)
{
    permissions->setUserPermissionOverride(alice.id, canvas, Permission::View);
    permissions->setOwner(bob.id, canvas);
    const ActingUser actor = acting(UserManager::systemUser());
    // An entry may be a bare Permission or a {Permission, depth} pair.
    auto withUsers = [](std::initializer_list<std::pair<int, AccessControlList::PermissionWithDepth>> entries) {
        ResourcePermissions set;
        for (const auto& [id, entry] : entries)
            set.userPermissions.insert(id, entry);
        return set;
    };
    // Refused requests change nothing at all.
    const std::vector<ResourcePermissions> refused = [&] {
        // Each set also carries a change for Alice that would be accepted alone, so a half-applied
        // request would show in her entry or in the owner.
        ResourcePermissions twoOwners = withUsers({{alice.id, Permission::Owner}, {bob.id, Permission::Owner}});
        ResourcePermissions groupOwner = withUsers({{alice.id, Permission::Edit}});
        groupOwner.groupPermissions.insert(team.id, Permission::Owner);
        ResourcePermissions nobody = withUsers({{alice.id, Permission::Edit}, {bob.id, Permission::Nobody}});
        return std::vector<ResourcePermissions>{twoOwners, groupOwner, nobody};
    }();
    for (const ResourcePermissions& set : refused)
        EXPECT_THROW(permissions->setPermissionOverrides(actor, set, canvas), PermissionDeniedError);
    EXPECT_EQ(permissions->permissionOverrides(canvas->nodeId()).userPermissions.value(alice.id).permission, Permission::View);
    EXPECT_EQ(canvas->intAttribute("owner"), bob.id);
    // The single-entry calls at the top are not audited, so the log is still empty.
    EXPECT_TRUE(auditActions().empty());

    // The same entries again: nothing written, still reported as a change.
    events.take();
    ResourcePermissions same = withUsers({{alice.id, Permission::View}});
    // Unlike the single-entry setter, which answers false for an equal value, a repeated set
    // answers true and sends one event.
    EXPECT_TRUE(permissions->setPermissionOverrides(actor, same, canvas));
    EXPECT_TRUE(auditActions().empty());
    EXPECT_EQ(events.take().size(), 1u);

    // A new owner: the previous one keeps Edit; the editors flag changes; a depth -1 entry is reset.
    ResourcePermissions request = withUsers({{alice.id, Permission::Owner}});
    request.editorsCanShare = false;
    EXPECT_TRUE(permissions->setPermissionOverrides(actor, request, canvas));
    EXPECT_EQ(canvas->intAttribute("owner"), alice.id);
    EXPECT_EQ(permissions->permissionOverrides(canvas->nodeId()).userPermissions.value(bob.id).permission, Permission::Edit);
    EXPECT_FALSE(permissions->editorsCanShare(*canvas));
    const std::vector<QString> actions = auditActions();
    const QString a = QString::number(alice.id);
    const QString b = QString::number(bob.id);
    // Newest first, so read it from the end: Bob's Edit was logged first, then Alice as Owner,
    // then the flag.
    EXPECT_EQ(actions, (std::vector<QString>{
                           QStringLiteral("Change permission {\"editors_can_share\":false}"),
                           QStringLiteral("Change permission {\"permission\":\"Owner\",\"user\":\"%1\"}").arg(a),
                           QStringLiteral("Change permission {\"permission\":\"Edit\",\"user\":\"%1\"}").arg(b)}));
    // An entry sent again at depth -1 is cleared and set anew.
    ResourcePermissions reset = withUsers({{bob.id, {Permission::View, -1}}, {alice.id, Permission::Owner}});
    // Repeats the stored flag, so no editors entry is logged.
    reset.editorsCanShare = false;
    EXPECT_TRUE(permissions->setPermissionOverrides(actor, reset, canvas));
    const std::vector<QString> again = auditActions();
    // Naming the current owner again gives that owner an explicit Edit entry.
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(again[0], QStringLiteral("Change permission {\"permission\":\"Edit\",\"user\":\"%1\"}").arg(a));
    EXPECT_EQ(again[1], QStringLiteral("Change permission {\"permission\":\"View\",\"user\":\"%1\"}").arg(b));
    // The higher index is the older entry: Bob's old entry was cleared before View was set.
    EXPECT_EQ(again[2], QStringLiteral("Clear permission {\"user\":\"%1\"}").arg(b));
    const AuditLogEvent newest = audit->select({}, {}).get().events.front();
    EXPECT_EQ(newest.target.type, AuditEntryTarget::Type::Canvas);
    // The audit target is the canvas-id attribute, not the node id c1.
    EXPECT_EQ(newest.target.id, QStringLiteral("canvas-1"));
    EXPECT_EQ(newest.authorId, 1);
}

TEST_P(PermissionChangesTest, FolderSetsNameTheFolderAndRefuseOtherNodes)
{
    ResourcePermissions set;
    set.groupPermissions.insert(team.id, Permission::Edit);
    EXPECT_TRUE(permissions->setPermissionOverrides(acting(alice), set, above(1)));
    drainSql();
    const AuditLogEvent entry = audit->select({}, {}).get().events.front();
    EXPECT_EQ(entry.target.type, AuditEntryTarget::Type::Folder);
    EXPECT_EQ(entry.target.id, QStringLiteral("F3"));
    // The text is compared whole, so key order counts: group comes before permission here,
    // permission before user in the test above.
    EXPECT_EQ(entry.details, QStringLiteral("{\"group\":\"%1\",\"permission\":\"Edit\"}").arg(team.id));
    auto other = root->addChild("other", "user_entry");
    EXPECT_THROW(permissions->setPermissionOverrides(acting(alice), set, other), std::logic_error);
    // The type is right, but it lacks the canvas-id attribute that the fixture gives its canvas.
    auto bare = root->addChild("bare", "canvas_document");
    EXPECT_THROW(permissions->setPermissionOverrides(acting(alice), set, bare), std::logic_error);
    // An empty set on a node without entries is no change.
    EXPECT_FALSE(permissions->setPermissionOverrides(acting(alice), ResourcePermissions(), canvas));
}

INSTANTIATE_TEST_SUITE_P(Databases, PermissionChangesTest, ACCOUNT_BACKENDS);
// The derived class is a suite of its own, so its test can run on SQLite alone without repeating
// the parent's tests there.
INSTANTIATE_TEST_SUITE_P(Sqlite, InternalServerPermissionChangesTest, ::testing::Values(Backend::Sqlite));

} // namespace
