/*
 * Checks the copies of users, groups and permissions that the index keeps in its tree, and how it
 * reacts when documents are deleted. Users and groups are nodes named by id in two containers
 * under the document's transient root, while permission overrides are a non-persistent attribute
 * on the folders themselves. Most tests change something through the server's services and read
 * the result back from the nodes. The last one goes the other way and has the permission manager
 * answer from the tree.
 */
#include "IndexFixture.h"

#include "documents/ServerAttributeVectorContainer.h"

#include "core/KorrinErrors.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace IndexTests;
using Korrin::Permission;
using Korrin::ServerNode;

// Adds helpers that find the mirrored nodes and decode their packed attributes, so that tests can
// compare ids and permissions instead of bytes.
class ServerIndexMirrorTest : public IndexFixture
{
protected:
    std::shared_ptr<ServerNode> container(const char* name) const
    {
        return index->document()->transientRootNode()->childNode(name);
    }
    // Dereferences the container without a check, so user_container must already exist. The result
    // is null when the user has no node.
    std::shared_ptr<ServerNode> userNode(int id) const { return container("user_container")->childNode(QByteArray::number(id)); }
    // Gives an empty list both for a missing attribute and for an empty array; a test that cares
    // about the difference has to look at the attribute itself.
    std::vector<int32_t> groupsOf(const std::shared_ptr<ServerNode>& node) const
    {
        auto* vector = dynamic_cast<Korrin::ServerAttributeVectorContainer*>(node->childAttribute("groups").get());
        if (!vector || vector->count() == 0)
            return {};
        std::vector<int32_t> ids(vector->count());
        // The elements are packed 32-bit integers in the machine's own byte order, so they can be
        // copied as a block: two groups take 8 bytes.
        memcpy(ids.data(), vector->elements().constData(), ids.size() * sizeof(int32_t));
        return ids;
    }
    // Returns default permissions when the attribute is missing or not a simple one, so an empty
    // answer does not prove that the attribute exists.
    Korrin::ResourcePermissions overridesOf(const std::shared_ptr<ServerNode>& node) const
    {
        const auto attribute = node->childAttribute("permission-overrides");
        if (!attribute || !attribute->asSimpleAttribute())
            return {};
        // A throwaway attribute without an owning node does the decoding. It reads the serialized
        // bytes through the bundle, which is a named local so that it outlives the reader.
        Korrin::AttributeResourcePermissions decoded(nullptr, "p");
        const Brisko::BundleCore bundle(attribute->asSimpleAttribute()->serializedValue());
        Brisko::BundleReaderCore reader(bundle);
        decoded.read(reader);
        return decoded.value();
    }
};

TEST_F(ServerIndexMirrorTest, UsersAndGroupsAreMirroredAndFollowChanges)
{
    ASSERT_TRUE(container("user_container"));
    ASSERT_TRUE(container("group_container"));
    EXPECT_TRUE(container("user_container")->isTransient());
    // The accounts that existed before the test arrive through the main thread, so it has to be
    // run until they show up.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        server->mainThread.run();
        return userNode(100) != nullptr;
    })) << "the listed accounts arrive";

    const Korrin::User ann = createUser(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
    const auto node = userNode(ann.id);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->type, "user");
    EXPECT_EQ(node->stringAttribute("full-name"), QStringLiteral("Ann"));
    EXPECT_EQ(node->stringAttribute("email"), QStringLiteral("ann@example.org"));
    EXPECT_EQ(node->boolAttribute("is-admin"), false);
    EXPECT_TRUE(node->childAttribute("avatar-color"));
    EXPECT_EQ(node->childAttribute("groups")->typeId(), 0x1000009u);

    Korrin::GroupFields groupFields;
    groupFields.name = QStringLiteral("Crew");
    groupFields.description = QStringLiteral("Ship");
    const Korrin::Group crew = server->settle(server->users->createGroup(groupFields));
    server->drain();
    const auto groupNode = container("group_container")->childNode(QByteArray::number(crew.id));
    ASSERT_TRUE(groupNode);
    EXPECT_EQ(groupNode->stringAttribute("group-name"), QStringLiteral("Crew"));
    EXPECT_EQ(groupNode->stringAttribute("description"), QStringLiteral("Ship"));

    Korrin::User member = ann;
    // This membership exists just in the local copy handed to syncUser; the account service is not
    // told. Group 1 is given without a name because the mirror is compared by id alone.
    member.groups = {Korrin::Group{1, {}, {}}, crew};
    Korrin::ServerIndex::syncUser(node, member);
    EXPECT_EQ(groupsOf(node), (std::vector<int32_t>{1, crew.id}));
    // Syncing again must replace the former ids, not add to them or leave them standing.
    member.groups.clear();
    Korrin::ServerIndex::syncUser(node, member);
    EXPECT_TRUE(groupsOf(node).empty()) << "a user without groups has an empty array";

    server->settle(server->users->deleteGroup(crew.id));
    server->drain();
    EXPECT_FALSE(container("group_container")->childNode(QByteArray::number(crew.id)));
    server->settle(server->users->deleteUser(ann.id));
    server->drain();
    EXPECT_FALSE(userNode(ann.id));
}

TEST_F(ServerIndexMirrorTest, PermissionOverridesMirrorThePermissionTables)
{
    const Korrin::User ann = createUser(QStringLiteral("Ann"));
    const auto folder = addFolder(index->rootFolder(), QStringLiteral("Shared"), ann.id);
    ASSERT_TRUE(folder->childAttribute("permission-overrides")) << "a node added to the tree gets its permissions";
    // The attribute is a copy of the permission tables, so it is not to be stored with the
    // document.
    EXPECT_FALSE(folder->childAttribute("permission-overrides")->isPersistent());
    EXPECT_TRUE(index->rootFolder()->childAttribute("permission-overrides"));
    EXPECT_FALSE(userNode(ann.id)->childAttribute("permission-overrides")) << "transient nodes carry none";

    server->permissions->setUserPermissionOverride(ann.id, folder, Permission::View);
    server->permissions->setEditorsCanShare(false, folder);
    // Read without draining the server first: the mirror must be up to date as soon as the
    // permission calls return.
    Korrin::ResourcePermissions value = overridesOf(folder);
    EXPECT_EQ(value.userPermissions.value(ann.id).permission, Permission::View);
    EXPECT_FALSE(value.editorsCanShare);

    server->settle(server->users->deleteUser(ann.id));
    server->drain();
    // The test's own pointer keeps the folder node alive for this read, whatever the deletion did
    // to the tree.
    EXPECT_FALSE(overridesOf(folder).userPermissions.contains(ann.id)) << "refreshed after the user went";
}

TEST_F(ServerIndexMirrorTest, DeletedCanvasLeavesTheIndexAndOtherTypesDoNot)
{
    const auto canvas = addCanvas(QStringLiteral("Plan"));
    const auto entry = file(canvas, nullptr);
    auto other = Korrin::ServerDocument::create(registry, server);
    other->setId("client-state-1");
    other->setDocumentType("client-state");
    server->documents->addDocument(other, false);

    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    server->documents->deleteDocument(other);
    // Has to be checked before the canvases are deleted, since those deletions may trace under the
    // same prefix.
    EXPECT_EQ(capture.count("ServerIndex::syncDocuments"), 0);
    server->documents->deleteDocument(canvas);
    EXPECT_FALSE(index->findNodeForCanvas(canvas->id()));
    // This canvas was never filed, so deleting it finds no entry and must leave one trace message
    // and nothing worse.
    const auto lost = addCanvas(QStringLiteral("Lost"));
    server->documents->deleteDocument(lost);
    EXPECT_EQ(capture.count(("ServerIndex::syncDocuments # Server index node not found for " + lost->id())), 1);
}

// The permission manager's questions answered on the real index tree.
TEST_F(ServerIndexMirrorTest, PermissionChecksRunOnTheIndexTree)
{
    const Korrin::User ann = createUser(QStringLiteral("Ann"));
    const Korrin::User bob = createUser(QStringLiteral("Bob"));
    const auto home = index->homeFolder(ann.id);
    const auto sub = addFolder(home, QStringLiteral("Project"), ann.id);
    const auto entry = file(addCanvas(QStringLiteral("Plan"), "plan-id"), sub, ann.id);
    Korrin::PermissionManager& permissions = *server->permissions;

    struct Case
    {
        const char* what;
        std::shared_ptr<ServerNode> node;
        Korrin::User user;
        Permission level;
        bool expected;
    };
    // The starting point: Ann has her rights through ownership, and Bob has none, as no override
    // names him yet.
    const std::vector<Case> before = {
        {"owner edits own canvas", entry, ann, Permission::Edit, true},
        {"owner owns the folder", sub, ann, Permission::Owner, true},
        {"stranger cannot view", entry, bob, Permission::View, false},
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(permissions.hasPermission(acting(c.user), c.level, *c.node), c.expected);
    }
    // Granted on the folder between the home and the canvas, so the cases below can show the
    // direction: it passes down to the entry but not up to the home.
    permissions.setUserPermissionOverride(bob.id, sub, Permission::View);
    const std::vector<Case> after = {
        {"grant on the folder reaches the canvas", entry, bob, Permission::View, true},
        {"view is no edit", entry, bob, Permission::Edit, false},
        {"the grant does not reach up", home, bob, Permission::View, false},
    };
    for (const Case& c : after) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(permissions.hasPermission(acting(c.user), c.level, *c.node), c.expected);
    }
    // These calls receive the canvas id instead of a node, so the manager has to find the entry by
    // itself; that is why the canvas was given the fixed id "plan-id". Bob's View allows viewing
    // and still refuses editing.
    EXPECT_TRUE(permissions.isAllowed(acting(bob), Korrin::DocumentAction::ViewContent, "qv-brevia", "plan-id", "Plan"));
    EXPECT_FALSE(permissions.isAllowed(acting(bob), Korrin::DocumentAction::EditContent, "qv-brevia", "plan-id", "Plan"));

    // Has a GUID and a folder type but no parent. An override for a node outside the tree must be
    // refused with an exception, not recorded.
    auto detached = std::make_shared<ServerNode>(index->document().get());
    detached->guid = Korrin::generateUuid();
    detached->type = "server_index_folder";
    EXPECT_THROW(permissions.setUserPermissionOverride(bob.id, detached, Permission::View), Korrin::PermissionDeniedError);
}

} // namespace
