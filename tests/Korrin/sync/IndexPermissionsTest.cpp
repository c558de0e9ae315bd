/*
 * Commits hand-built index transactions as ada and checks both the answer she gets and what
 * reaches bob's connection. A test typically puts a folder with known rights into the tree, waits
 * until the connections concerned know it, then settles and clears the other client, so that what
 * arrives later belongs to the commit. The transaction first binds read ids to the nodes it will
 * touch and then acts through those ids. Refusals are checked against the tree as well as by their
 * code and text, since a refused commit must leave nothing half applied. The last test works on
 * canvas subscriptions directly, without a commit.
 */
#include "AccountIndexFixture.h"

#include "protocol/MessageTransactionResponse.h"

#include <functional>

using namespace Korrin;

namespace {

using Response = MessageTransactionResponse;

// Googletest builds a new instance for each test, so ids such as transaction 4001 may recur in
// separate tests. The cases looped over within one test share a single tree, which is why their
// folder names carry a running number.
class IndexPermissions : public AccountIndexFixture
{
protected:
    // A folder below the root owned by bob, where ada holds the level (Owner: ada owns it instead and bob
    // views it), known to both clients.
    Shared folderWithLevel(const QByteArray& name, Permission level)
    {
        // For Owner the two users swap roles: ada owns the folder and bob gets View. At Edit, bob
        // owns it and ada gets Edit. Either way bob can see the folder, which the wait below
        // depends on.
        Shared shared = sharedFolder(name, level == Permission::Owner ? ada.id : bob.id);
        if (level != Permission::Owner) {
            // EXPECT and not ASSERT, because googletest's fatal assertions return without a value
            // and this function returns a Shared.
            EXPECT_TRUE(permissions->setUserPermissionOverride(ada.id, shared.folder, level));
        } else {
            EXPECT_TRUE(permissions->setUserPermissionOverride(bob.id, shared.folder, Permission::View));
        }
        // The override is set before the folder joins the tree, so the folder is not in the index
        // without the level under test.
        index->rootNode()->addChildNode(shared.folder, true);
        // Both connections must know the canvas before a case starts; an introduction that came
        // later would be counted as an effect of the commit.
        EXPECT_TRUE(TestSupport::waitFor([&] {
            return callerLink->nodeIds().findObjectByGuid(shared.canvas->guid) != nullptr &&
                   otherLink->nodeIds().findObjectByGuid(shared.canvas->guid) != nullptr;
        }));
        return shared;
    }

    // The caller's transaction binding read id 1 to the index root (ada may not see every fixture node).
    static NodeSyncWire rootOnly(uint64_t id)
    {
        // The root has host 0 and gets read id 1, and nodes directly below it name 1 as their
        // host. This introduction therefore has to precede the others in the transaction.
        NodeSyncWire wire;
        wire.select(1).begin(id).introduce(MESSAGE_NODE_INTRODUCE_ROOT, "guid-root", 1, 0, "server_index", "root");
        return wire;
    }

    bool otherSawNothingOnNodeSync(int32_t flushId)
    {
        settle(*other, flushId);
        // Each message is reported as a nonfatal failure of its own, so a failing case lists the
        // types that leaked. The return value then fails the caller's EXPECT_TRUE as well.
        for (const auto& m : other->messages(2))
            ADD_FAILURE() << "other client received message type " << m.type;
        return other->messages(2).empty();
    }
};

// Each operation of a client in the server index against the acting user's level on the folder that holds it:
// allowed operations commit, refused ones answer their code and text, change nothing and send the other
// client nothing.
TEST_F(IndexPermissions, IncomingChangesFollowTheActorsLevel)
{
    struct Ids
    {
        uint32_t folder, canvas, attribute, node;
    };
    using Actions = std::function<void(NodeSyncWire&, const Shared&, const Ids&)>;
    struct Operation
    {
        const char* name;
        // Takes the nodes and ids as arguments because the table is built before the folders of
        // its cases exist.
        Actions actions;
        // Refusal texts at View, Edit and Owner; null: allowed.
        const char* refusals[3];
    };
    const char* denied = "Permission denied";
    // At View the general text wins even for the two override changes; their specific texts appear
    // at Edit, where changing overrides is possible but these values are not. Deleting the canvas
    // gets the general text at both levels. The Owner column is null throughout.
    const Operation operations[] = {
        {"rename folder",
         [](NodeSyncWire& w, const Shared&, const Ids& ids) {
             w.attribute(ids.attribute, ids.folder, "folder-name",
                         NodeSyncWire::text(QStringLiteral("Renamed %1").arg(ids.folder)));
         },
         {denied, nullptr, nullptr}},
        {"rename canvas",
         [](NodeSyncWire& w, const Shared&, const Ids& ids) {
             w.attribute(ids.attribute, ids.canvas, "canvas-name", NodeSyncWire::text(QStringLiteral("Renamed")));
         },
         {denied, nullptr, nullptr}},
        {"set link permission",
         [](NodeSyncWire& w, const Shared&, const Ids& ids) {
             w.attribute(ids.attribute, ids.canvas, "link-permission", NodeSyncWire::text(QStringLiteral("View")));
         },
         {denied, nullptr, nullptr}},
        {"create subfolder",
         [](NodeSyncWire& w, const Shared& s, const Ids& ids) {
             // Introducing a guid that the index does not hold creates the node. The folder and
             // canvas introductions ahead of it in the transaction use existing guids and so
             // merely bind read ids to nodes.
             w.node(s.folder->guid + "-sub", ids.node, ids.folder, "server_index_folder", s.folder->name + "-sub");
         },
         {denied, nullptr, nullptr}},
        {"delete canvas", [](NodeSyncWire& w, const Shared& s, const Ids&) { w.remove(s.canvas->guid); },
         {denied, denied, nullptr}},
        {"stop editors sharing",
         [](NodeSyncWire& w, const Shared&, const Ids& ids) {
             ResourcePermissions value;
             value.editorsCanShare = false;
             w.attribute(ids.attribute, ids.canvas, "permission-overrides", overrides(value),
                         AttributeResourcePermissions::kTypeId);
         },
         {denied, "Attempt to change \"editors can share\" was denied", nullptr}},
        {"make ada the owner",
         [this](NodeSyncWire& w, const Shared&, const Ids& ids) {
             ResourcePermissions value;
             value.userPermissions.insert(ada.id, Permission::Owner);
             w.attribute(ids.attribute, ids.canvas, "permission-overrides", overrides(value),
                         AttributeResourcePermissions::kTypeId);
         },
         {denied, "Attempt to change owner was denied", nullptr}},
    };
    const Permission levels[] = {Permission::View, Permission::Edit, Permission::Owner};
    uint32_t k = 0;
    for (const Operation& operation : operations) {
        for (size_t level = 0; level < 3; ++level) {
            ++k;
            SCOPED_TRACE(std::string(operation.name) + " at level " + std::to_string(level + 1));
            const QByteArray name = "shared" + QByteArray::number(k);
            const Shared shared = folderWithLevel(name, levels[level]);
            // Steps of ten keep the cases apart: the first (k = 1) uses 110 to 113, the last (7
            // operations at 3 levels, k = 21) uses 310 to 313.
            const Ids ids{100 + 10 * k, 101 + 10 * k, 102 + 10 * k, 103 + 10 * k};
            // The folder is bound before the canvas, which names it as host, and both before the
            // actions, which refer to them by read id.
            NodeSyncWire wire = rootOnly(1000 + k);
            wire.node(shared.folder->guid, ids.folder, 1, "server_index_folder", name);
            wire.node(shared.canvas->guid, ids.canvas, ids.folder, "canvas_document", shared.canvas->name);
            operation.actions(wire, shared, ids);
            // What the folder's arrival sent the other client is not part of the case.
            settle(*other, int32_t(2 * k));
            // Clearing has to follow the settling; the other way round, messages about the new
            // folder could land in the list after it was emptied.
            other->clear();
            const auto response = commit(1000 + k, wire);
            const char* refusal = operation.refusals[level];
            if (!refusal) {
                // For an allowed operation the answer alone is checked. The checks further down
                // describe an unchanged tree and hold for refusals only.
                EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
                continue;
            }
            EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
            EXPECT_EQ(response.code, static_cast<int32_t>(Response::PermissionDenied));
            EXPECT_EQ(response.text, QString::fromUtf8(refusal));
            // From here on the effect of each of the seven operations is looked for, whichever one
            // ran, so a refused action with a side effect elsewhere shows up too.
            EXPECT_EQ(shared.folder->stringAttribute("folder-name"), QString::fromUtf8(name));
            // A canvas rename would show in the name of its document, which starts out equal to
            // the folder's name.
            EXPECT_EQ(shared.document->name(), QString::fromUtf8(name));
            EXPECT_EQ(shared.canvas->parent(), shared.folder);
            EXPECT_FALSE(shared.folder->childNode(name + "-sub"));
            EXPECT_FALSE(shared.canvas->childAttribute("link-permission"));
            EXPECT_TRUE(permissions->editorsCanShare(*shared.canvas));
            // Refusals occur at View and Edit only, and there folderWithLevel made bob the owner,
            // so bob is the right expectation in each case that gets this far.
            EXPECT_EQ(shared.canvas->intAttribute("owner"), bob.id);
            EXPECT_TRUE(otherSawNothingOnNodeSync(int32_t(2 * k + 1)));
        }
    }
}

// Committed overrides are stored by the permission manager; a permission change travels alone and once.
TEST_F(IndexPermissions, PermissionOverridesAreStoredAndMustStandAlone)
{
    const Shared shared = folderWithLevel("solo", Permission::Owner);
    // Taken after folderWithLevel, so it includes bob's View on the folder; the comparison at the
    // end relies on that.
    const AccessControlList folderBefore = permissions->permissionOverrides(shared.folder->guid);
    const auto overridesOf = [&](int32_t viewer) {
        ResourcePermissions value;
        value.userPermissions.insert(viewer, Permission::View);
        return overrides(value);
    };
    NodeSyncWire wire = rootOnly(2001);
    wire.node(shared.folder->guid, 10, 1, "server_index_folder", "solo")
        .node(shared.canvas->guid, 11, 10, "canvas_document", shared.canvas->name)
        .attribute(12, 11, "permission-overrides", overridesOf(bob.id), AttributeResourcePermissions::kTypeId);
    const auto response = commit(2001, wire);
    ASSERT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
    // Read back from the permission manager and not from the node, as the manager is what later
    // rights decisions consult.
    EXPECT_EQ(permissions->permissionOverrides(shared.canvas->guid).userPermissions.value(bob.id).permission,
              Permission::View);

    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&)> more;
        const char* text;
    };
    // Both cases add one operation to an override change that has just committed on its own, so
    // the addition is what causes the refusal. A second override gets one text, an ordinary
    // attribute the other.
    const Case cases[] = {
        {"overrides of the folder too",
         [&](NodeSyncWire& w) {
             w.attribute(13, 10, "permission-overrides", overridesOf(bob.id), AttributeResourcePermissions::kTypeId);
         },
         "Only one node permissions overrides can be changed in the transaction"},
        {"and a folder rename",
         [](NodeSyncWire& w) { w.attribute(13, 10, "folder-name", NodeSyncWire::text(QStringLiteral("Other"))); },
         "Permission change must be the only operation in the transaction"},
    };
    uint64_t id = 2010;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The increment comes first, giving transactions 2011 and 2012, and commit must be passed
        // the same id that was begun. Read ids 10 and 11 name the same nodes as in the committed
        // transaction, so binding them again does not conflict.
        NodeSyncWire refused = rootOnly(++id);
        refused.node(shared.folder->guid, 10, 1, "server_index_folder", "solo")
            .node(shared.canvas->guid, 11, 10, "canvas_document", shared.canvas->name)
            .attribute(12, 11, "permission-overrides", overridesOf(bob.id),
                       AttributeResourcePermissions::kTypeId);
        c.more(refused);
        const auto answer = commit(id, refused);
        EXPECT_EQ(answer.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(answer.code, static_cast<int32_t>(Response::PermissionDenied));
        EXPECT_EQ(answer.text, QString::fromUtf8(c.text));
    }
    EXPECT_EQ(shared.folder->stringAttribute("folder-name"), QStringLiteral("solo"));
    EXPECT_EQ(permissions->permissionOverrides(shared.folder->guid), folderBefore);
    // bob's entry from the first commit is still the sole user entry on the canvas after both
    // refusals.
    EXPECT_EQ(permissions->permissionOverrides(shared.canvas->guid).userPermissions.keys(), QList<int32_t>{bob.id});
}

// Each action of these commits is allowed on the tree as it was; each commit is refused on the rights its
// earlier actions leave, where a folder or canvas of ada's moved into her trash may no longer be renamed or
// shared. Refused before anything is applied, it changes nothing and sends the other client nothing; the
// same actions in the other order are allowed.
TEST_F(IndexPermissions, ACommitRefusedOnTheRightsItsEarlierMovesLeaveChangesNothing)
{
    // Makes the trash ada's, so that moving something into it is allowed and a refusal must come
    // from what the commit does next.
    ownTrash->setIntAttribute("owner", ada.id);
    struct Ids
    {
        uint32_t folder, canvas, attribute;
    };
    using Actions = std::function<void(NodeSyncWire&, const Ids&)>;
    const auto rename = [](NodeSyncWire& w, const Ids& ids) {
        w.attribute(ids.attribute, ids.folder, "folder-name", NodeSyncWire::text(QStringLiteral("Renamed")));
    };
    const auto renameCanvas = [](NodeSyncWire& w, const Ids& ids) {
        w.attribute(ids.attribute, ids.canvas, "canvas-name", NodeSyncWire::text(QStringLiteral("Renamed")));
    };
    // Acts on the canvas even where the folder is what moved, so the refusal has to follow from
    // rights the canvas takes from its parent.
    const auto share = [](NodeSyncWire& w, const Ids& ids) {
        w.attribute(ids.attribute, ids.canvas, "link-permission", NodeSyncWire::text(QStringLiteral("View")));
    };
    struct Case
    {
        const char* name;
        Actions actions;
        bool refused;
    };
    // w.move returns the wire and runs before the body of the function it is passed to, so
    // rename(w.move(...), ids) records the move first and the rename second. The allowed cases
    // need the opposite order and use two statements. Id 3 is the trash, bound further down.
    const Case cases[] = {
        {"a folder renamed after the commit moved it into the trash",
         [&](NodeSyncWire& w, const Ids& ids) { rename(w.move(ids.folder, 3), ids); }, true},
        {"a canvas renamed after the commit moved it into the trash",
         [&](NodeSyncWire& w, const Ids& ids) { renameCanvas(w.move(ids.canvas, 3), ids); }, true},
        {"a canvas shared by link after the commit moved its folder into the trash",
         [&](NodeSyncWire& w, const Ids& ids) { share(w.move(ids.folder, 3), ids); }, true},
        {"a folder renamed, then moved into the trash",
         [&](NodeSyncWire& w, const Ids& ids) {
             rename(w, ids);
             w.move(ids.folder, 3);
         },
         false},
        {"a canvas shared by link, then its folder moved into the trash",
         [&](NodeSyncWire& w, const Ids& ids) {
             share(w, ids);
             w.move(ids.folder, 3);
         },
         false},
    };
    uint32_t k = 0;
    for (const Case& c : cases) {
        ++k;
        SCOPED_TRACE(c.name);
        const QByteArray name = "moved" + QByteArray::number(k);
        const Shared shared = sharedFolder(name, ada.id);
        home->addChildNode(shared.folder, true);
        // Waits for ada's connection alone: bob may not see her home, so a wait for his would run
        // out.
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return callerLink->nodeIds().findObjectByGuid(shared.canvas->guid) != nullptr; }));
        settle(*other, int32_t(2 * k));
        other->clear();
        const Ids ids{100 + 10 * k, 101 + 10 * k, 102 + 10 * k};
        NodeSyncWire wire = rootOnly(4000 + k);
        // Home is 2 below the root and the trash is 3 below home, the same nodes in each case. The
        // case's own folder and canvas get fresh ids, 110 and 111 for k = 1.
        wire.node("guid-home", 2, 1, "server_index_folder", home->name)
            .node(ownTrash->guid, 3, 2, "server_index_folder", ownTrash->name)
            .node(shared.folder->guid, ids.folder, 2, "server_index_folder", name)
            .node(shared.canvas->guid, ids.canvas, ids.folder, "canvas_document", shared.canvas->name);
        c.actions(wire, ids);
        const auto response = commit(4000 + k, wire);
        if (!c.refused) {
            EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
            // Both allowed cases end by moving the folder, so its parent tells whether the last
            // action was applied.
            EXPECT_EQ(shared.folder->parent(), ownTrash);
            continue;
        }
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, static_cast<int32_t>(Response::PermissionDenied));
        EXPECT_EQ(response.text, QStringLiteral("Permission denied"));
        // The move was allowed by itself. Finding the folder still in home, and the canvas still
        // in the folder, shows that the refusal of the later action kept the earlier one from
        // being applied as well.
        EXPECT_EQ(shared.folder->parent(), home);
        EXPECT_EQ(shared.canvas->parent(), shared.folder);
        EXPECT_EQ(shared.folder->stringAttribute("folder-name"), QString::fromUtf8(name));
        EXPECT_EQ(shared.document->name(), QString::fromUtf8(name));
        EXPECT_FALSE(shared.canvas->childAttribute("link-permission"));
        EXPECT_TRUE(otherSawNothingOnNodeSync(int32_t(2 * k + 1)));
    }
}

// A folder bob may not see stays unknown to his connection while ada works in it, and reaches him once he
// is given a level on it.
TEST_F(IndexPermissions, AHiddenFolderStaysHiddenFromAnotherSubscriberUntilItIsShared)
{
    // No override is set for bob here, which is what hides the folder from him; folderWithLevel
    // would have let him see it.
    const Shared shared = sharedFolder("private", ada.id);
    index->rootNode()->addChildNode(shared.folder, true);
    ASSERT_TRUE(TestSupport::waitFor([&] { return callerLink->nodeIds().findObjectByGuid(shared.canvas->guid) != nullptr; }));
    settle(*other, 1);
    other->clear();
    NodeSyncWire wire = rootOnly(3001);
    // Two renames and a new subfolder give the commit several ways to reveal the folder to bob: by
    // guid, by attribute value and by a child node.
    wire.node(shared.folder->guid, 10, 1, "server_index_folder", "private")
        .node(shared.canvas->guid, 11, 10, "canvas_document", shared.canvas->name)
        .attribute(12, 10, "folder-name", NodeSyncWire::text(QStringLiteral("Mine")))
        .attribute(13, 11, "canvas-name", NodeSyncWire::text(QStringLiteral("Plans")))
        .node("guid-private-sub", 14, 10, "server_index_folder", "private-sub");
    ASSERT_EQ(commit(3001, wire).value, static_cast<uint32_t>(Response::Success));
    settle(*other, 2);
    // Messages as such are not ruled out; each is searched for the guid prefix and, in its raw
    // bytes, for the new names.
    for (const auto& m : other->messages(2)) {
        EXPECT_FALSE(m.guid.startsWith("guid-private")) << m.guid.toStdString();
        EXPECT_FALSE(m.bytes.contains("Mine") || m.bytes.contains("Plans"));
    }
    // Having no id for a node on his connection is the second half of being hidden: a bound id
    // would mean that it had been made known to him.
    EXPECT_FALSE(otherLink->nodeIds().findObjectByGuid(shared.folder->guid));
    EXPECT_FALSE(otherLink->nodeIds().findObjectByGuid(shared.canvas->guid));

    // The level is given on the folder alone, yet the canvas and the subfolder below it must
    // arrive too. The subfolder was created while the folder was hidden, so bob has to be sent the
    // tree as it stands now.
    EXPECT_TRUE(permissions->setUserPermissionOverride(bob.id, shared.folder, Permission::View));
    ASSERT_TRUE(TestSupport::waitFor([&] { return otherLink->nodeIds().findObjectByGuid(shared.canvas->guid) != nullptr; }));
    EXPECT_TRUE(otherLink->nodeIds().findObjectByGuid("guid-private-sub"));
}

// A folder introduced, or a canvas entry of the actor's home moved, under the name of a canvas entry of a
// shared folder is refused whatever the actor's level, as the entry would otherwise be dropped unchecked;
// deleting the entry first in the same commit frees the name for an actor who may delete it.
TEST_F(IndexPermissions, ANewOrMovedNodeUnderASiblingsNameIsRefusedUnlessTheSiblingIsDeletedFirst)
{
    // With move set, an existing entry of ada's home arrives under the taken name; otherwise a new
    // folder is introduced under it. The code and text are compared for refusals only, so
    // OtherError and "" in the Success rows are mere fillers.
    struct Case
    {
        const char* name;
        Permission level;
        bool move;
        bool deleteFirst;
        Response::Status status;
        Response::ErrorCode code;
        const char* text;
    };
    const char* taken = "A node with this name already exists";
    // Deleting first changes the outcome by level: Edit may not delete the canvas, so Duplicate
    // turns into PermissionDenied, while Owner may, so the name becomes free and the commit
    // succeeds.
    const Case cases[] = {
        {"edit, name reused", Permission::Edit, false, false, Response::Refused, Response::Duplicate, taken},
        {"owner, name reused", Permission::Owner, false, false, Response::Refused, Response::Duplicate, taken},
        {"edit, entry deleted first", Permission::Edit, false, true, Response::Refused, Response::PermissionDenied,
         "Permission denied"},
        {"owner, entry deleted first", Permission::Owner, false, true, Response::Success, Response::OtherError, ""},
        {"edit, moved under the name", Permission::Edit, true, false, Response::Refused, Response::Duplicate, taken},
        {"owner, moved under the name", Permission::Owner, true, false, Response::Refused, Response::Duplicate, taken},
        {"edit, entry deleted before the move", Permission::Edit, true, true, Response::Refused,
         Response::PermissionDenied, "Permission denied"},
        {"owner, entry deleted before the move", Permission::Owner, true, true, Response::Success,
         Response::OtherError, ""},
    };
    uint32_t k = 0;
    for (const Case& c : cases) {
        ++k;
        SCOPED_TRACE(c.name);
        const QByteArray name = "reused" + QByteArray::number(k);
        const Shared shared = folderWithLevel(name, c.level);
        std::shared_ptr<ServerNode> arriving;
        // Read ids of its own for each case: those of a committed case stay bound.
        const uint32_t folderId = 100 + 10 * k, arrivingId = folderId + 1, homeId = folderId + 2;
        NodeSyncWire wire = rootOnly(4000 + k);
        wire.node(shared.folder->guid, folderId, 1, "server_index_folder", name);
        if (c.move) {
            // ada's own canvas entry in her home, under the shared entry's name.
            arriving = node(*index, shared.canvas->name, "canvas_document");
            arriving->guid = "guid-mine-" + QByteArray::number(k);
            // Ties the entry to the document created below, which is given the same id:
            // "cv-mine-5" in case 5.
            arriving->setStringAttribute("canvas-id", QStringLiteral("cv-mine-%1").arg(k));
            arriving->setIntAttribute("owner", ada.id);
            const auto canvasDocument = ServerDocument::create(server->typeRegistry(), nullptr);
            canvasDocument->setId("cv-mine-" + QByteArray::number(k));
            canvasDocument->setName(QStringLiteral("Mine %1").arg(k));
            canvasDocument->setDocumentType("qv-brevia");
            canvasDocument->setRootNode(node(*canvasDocument, "root", "canvas"));
            ASSERT_TRUE(server->documents()->addDocument(canvasDocument, false));
            // bob views ada's home, so that the entry is known to him before it moves.
            if (k == 5) {
                // k counts from 1, and row 5 is the first with move set. The override then stays
                // in force for rows 6 to 8, so this number has to follow the order of the table:
                // without View on home, bob's half of the next wait could not be met.
                EXPECT_TRUE(permissions->setUserPermissionOverride(bob.id, home, Permission::View));
            }
            home->addChildNode(arriving, true);
            ASSERT_TRUE(TestSupport::waitFor([&] {
                return callerLink->nodeIds().findObjectByGuid(arriving->guid) != nullptr &&
                       otherLink->nodeIds().findObjectByGuid(arriving->guid) != nullptr;
            }));
            // Home is bound ahead of the entry, which names homeId as its present host.
            wire.node("guid-home", homeId, 1, "server_index_folder", home->name);
            wire.node(arriving->guid, arrivingId, homeId, "canvas_document", arriving->name);
        }
        if (c.deleteFirst)
            wire.remove(shared.canvas->guid);
        // The guid that the contested name should lead to after a successful commit: a move keeps
        // the entry's own, an introduction brings a new one. In the wire the deletion stands
        // before either of them, and that order is what frees the name.
        const QByteArray arrivingGuid = c.move ? arriving->guid : "guid-replacement-" + QByteArray::number(k);
        if (c.move)
            wire.move(arrivingId, folderId);
        else
            wire.node(arrivingGuid, arrivingId, folderId, "server_index_folder", shared.canvas->name);
        // Two flush ids per case, 10k before the commit and 10k + 1 after it: 50 and 51 in case 5.
        settle(*other, int32_t(10 * k));
        other->clear();
        const auto response = commit(4000 + k, wire);
        EXPECT_EQ(response.value, static_cast<uint32_t>(c.status)) << response.text.toStdString();
        if (c.status != Response::Success) {
            EXPECT_EQ(response.code, static_cast<int32_t>(c.code));
            EXPECT_EQ(response.text, QString::fromUtf8(c.text));
            // The name must still lead to the old canvas, so it was neither deleted nor displaced
            // by the arriving node.
            EXPECT_EQ(shared.folder->childNode(shared.canvas->name), shared.canvas);
            EXPECT_EQ(shared.canvas->parent(), shared.folder);
            if (c.move) {
                EXPECT_EQ(arriving->parent(), home);
            }
            EXPECT_TRUE(otherSawNothingOnNodeSync(int32_t(10 * k + 1)));
            continue;
        }
        const std::shared_ptr<ServerNode> now = shared.folder->childNode(shared.canvas->name);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->guid, arrivingGuid);
        settle(*other, int32_t(10 * k + 1));
        // bob knew the moved entry from ada's home, so its arrival is recognised by the wire ids
        // of his own connection. For a new folder 0 stands for no such id and keeps the host
        // change branch below from matching.
        const uint32_t arrivingWireId = c.move ? otherLink->nodeIds().writeIdByLocalId(*arriving) : 0;
        std::vector<uint32_t> seen;
        for (const auto& m : other->messages(2)) {
            if (m.type == MESSAGE_NODE_DELETE_BY_GUID && m.guid == shared.canvas->guid)
                seen.push_back(m.type);
            if (m.type == MESSAGE_NODE_INTRODUCE && m.guid == arrivingGuid)
                seen.push_back(m.type);
            if (m.type == MESSAGE_NODE_HOST_CHANGE && arrivingWireId != 0 && m.wireId == arrivingWireId &&
                m.hostWireId == otherLink->nodeIds().writeIdByLocalId(*shared.folder))
                seen.push_back(m.type);
        }
        // Comparing whole vectors checks order and count: one deletion, then one arrival. The
        // reverse would leave bob with two siblings of the same name in between.
        EXPECT_EQ(seen, (std::vector<uint32_t>{MESSAGE_NODE_DELETE_BY_GUID,
                                               c.move ? uint32_t(MESSAGE_NODE_HOST_CHANGE)
                                                      : uint32_t(MESSAGE_NODE_INTRODUCE)}));
    }
}

// A canvas entry that ada moves out of her home, which bob may not see, into a folder he views reaches him
// there, with its host, inside the commit's transaction.
TEST_F(IndexPermissions, AnEntryMovedIntoTheOtherClientsSightIsIntroducedToItThere)
{
    // ada owns the target and bob views it, so the move is allowed and its destination is visible
    // to him.
    const Shared shared = folderWithLevel("in-sight", Permission::Owner);
    auto arriving = node(*index, "moved-in", "canvas_document");
    arriving->guid = "guid-moved-in";
    arriving->setStringAttribute("canvas-id", QStringLiteral("cv-moved-in"));
    arriving->setIntAttribute("owner", ada.id);
    const auto canvasDocument = ServerDocument::create(server->typeRegistry(), nullptr);
    canvasDocument->setId("cv-moved-in");
    canvasDocument->setName(QStringLiteral("Moved in"));
    canvasDocument->setDocumentType("qv-brevia");
    canvasDocument->setRootNode(node(*canvasDocument, "root", "canvas"));
    ASSERT_TRUE(server->documents()->addDocument(canvasDocument, false));
    home->addChildNode(arriving, true);
    ASSERT_TRUE(TestSupport::waitFor([&] { return callerLink->nodeIds().findObjectByGuid(arriving->guid) != nullptr; }));
    settle(*other, 1);
    // The check comes after settling, so a null here is not just a look taken too early. Without
    // it, the introduction seen later could be a repeat.
    ASSERT_EQ(otherLink->nodeIds().findObjectByGuid(arriving->guid), nullptr);
    other->clear();

    NodeSyncWire wire = rootOnly(5001);
    // The ids need not ascend, but hosts come first: home (302) is bound before the entry (301)
    // that lies in it, and the target (300) before the move that names it.
    wire.node(shared.folder->guid, 300, 1, "server_index_folder", "in-sight");
    wire.node("guid-home", 302, 1, "server_index_folder", home->name);
    wire.node(arriving->guid, 301, 302, "canvas_document", arriving->name);
    wire.move(301, 300);
    const auto response = commit(5001, wire);
    ASSERT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
    EXPECT_EQ(arriving->parent(), shared.folder);

    settle(*other, 2);
    // Looked up on bob's connection, because 300 is ada's number for the folder and says nothing
    // about the id used towards him.
    const uint32_t folderWireId = otherLink->nodeIds().writeIdByLocalId(*shared.folder);
    std::vector<uint32_t> seen;
    for (const auto& m : other->messages(2)) {
        if (m.type == MESSAGE_TRANSACTION_BEGIN || m.type == MESSAGE_TRANSACTION_END)
            seen.push_back(m.type);
        if (m.type == MESSAGE_NODE_INTRODUCE && m.guid == arriving->guid) {
            seen.push_back(m.type);
            EXPECT_EQ(m.hostWireId, folderWireId);
        }
    }
    // One transaction with the introduction inside it. Unlike the moved entries of the previous
    // test, this one had no id on bob's connection, so he is sent an introduction and not a host
    // change.
    EXPECT_EQ(seen, (std::vector<uint32_t>{MESSAGE_TRANSACTION_BEGIN, MESSAGE_NODE_INTRODUCE, MESSAGE_TRANSACTION_END}));
    EXPECT_NE(otherLink->nodeIds().findObjectByGuid(arriving->guid), nullptr);
}

} // namespace

// A rights change on a canvas re-judges every subscription of that canvas and no other, and a subscription that
// has ended keeps no listener and hears nothing. (The rights here find no index node for a canvas document, so a
// re-judged subscription may not edit: it becomes view-only.)
TEST_F(IndexPermissions, ARightsChangeOnACanvasReachesTheSubscriptionsOfThatCanvasAlone)
{
    const Shared shared = folderWithLevel("rights", Permission::Edit);
    const Shared elsewhere = folderWithLevel("elsewhere", Permission::Edit);
    // Linked as a subscription links them; the canvases' content is not sent (its types are not loaded here).
    const auto link = [](ServerToClientConnection& client, const Shared& canvas, uint32_t wireId) {
        // Wire ids belong to a connection, so both clients can use 7 for the first canvas and 8
        // for the second.
        client.documents().setDocumentWireId(wireId, canvas.document->id(), canvas.document);
        return client.nodeSyncHandler()->findOrCreateDocumentSyncHandler(wireId, false);
    };
    // Counted once both folders exist, so any difference comes from the links made below: four
    // links add four, and ending one leaves three.
    const size_t listenersBefore = permissions->permissionsChanged.listenerCount();
    const auto adaLink = link(*connection(0), shared, 7);
    const auto bobLink = link(*connection(1), shared, 7);
    const auto adaElsewhere = link(*connection(0), elsewhere, 8);
    const auto bobElsewhere = link(*connection(1), elsewhere, 8);
    EXPECT_EQ(permissions->permissionsChanged.listenerCount(), listenersBefore + 4);

    // Only ada's level changes, yet bob's link to the same canvas turns view-only too: the
    // re-judging goes by canvas and not by user. Nothing is waited for, so it has to be finished
    // when the call returns.
    ASSERT_TRUE(permissions->setUserPermissionOverride(ada.id, shared.canvas, Permission::View));
    EXPECT_TRUE(adaLink->isViewOnly());
    EXPECT_TRUE(bobLink->isViewOnly());
    EXPECT_FALSE(adaElsewhere->isViewOnly());
    EXPECT_FALSE(bobElsewhere->isViewOnly());

    // On ada's connection 8 is her link to the second canvas. Her link 7 and bob's own 8 must
    // survive, which the count of three confirms.
    connection(0)->nodeSyncHandler()->unsubscribeDocument(8);
    EXPECT_EQ(permissions->permissionsChanged.listenerCount(), listenersBefore + 3);
    ASSERT_TRUE(permissions->setUserPermissionOverride(ada.id, elsewhere.canvas, Permission::View));
    EXPECT_TRUE(bobElsewhere->isViewOnly());
    // The variable still holds the ended handler, so it can be asked: it stays editable because
    // the change that made bob's link view-only no longer reaches it.
    EXPECT_FALSE(adaElsewhere->isViewOnly());
}
