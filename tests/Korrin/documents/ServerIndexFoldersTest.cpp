/*
 * Exercises a live ServerIndex and checks the folder tree, the permission tables and the trace
 * output it leaves behind. The first group of tests runs without accounts and covers folder
 * predicates, look-ups, canvas filing and the templates folder; the second creates real users and
 * covers home and trash folders, account deletion and permission checks. Nodes enter the tree
 * through the fixture's helpers or are built by hand and attached, and each look-up is expected to
 * match the tree as it stands at that moment. Account changes are settled and the server drained
 * before the index is read.
 */
#include "IndexFixture.h"

#include "core/KorrinErrors.h"

namespace {

using namespace IndexTests;
using Korrin::ServerIndex;
using Korrin::ServerNode;
using Flag = Korrin::ServerIndex::CreateFlag;

// Predicates and look-ups need no accounts.
class ServerIndexTreeTest : public IndexFixture
{
protected:
    // Owner ids such as 1, 12 or 1000 in this group are therefore plain numbers in an attribute,
    // with no account behind them.
    bool withAccounts() const override { return false; }
};

// Every row becomes a node without a parent, so the answers can come from nothing but its name,
// type and owner attribute.
TEST_F(ServerIndexTreeTest, FolderKindsFollowTypeNameAndOwner)
{
    struct Case
    {
        const char* name;
        const char* type;
        std::optional<int> owner;
        // isTrashFolder returns the id taken from the name instead of a bool. Zero means "not a
        // trash folder", which is why "trash.0" cannot count as one.
        int trash;
        bool templates;
        bool home;
    };
    // The part after "trash." has to be a number as a whole: "x" and "5.6" both give 0. Numbers
    // are compared by value, so "templates.01" equals "templates.1", and "0100" is the home of
    // user 100. The last three rows each break one condition for a home folder: the owner differs,
    // the owner is absent, or the type is not a folder.
    const Case cases[] = {
        {"trash.12", "server_index_folder", 12, 12, false, false},
        {"trash.0", "server_index_folder", 1, 0, false, false},
        {"trash.x", "server_index_folder", 1, 0, false, false},
        {"trash.5.6", "server_index_folder", 5, 0, false, false},
        {"trash.12", "canvas_document", 12, 0, false, false},
        {"templates.1", "server_index_folder", 1, 0, true, false},
        {"templates.01", "server_index_folder", 1, 0, true, false},
        {"templates.2", "server_index_folder", 1, 0, false, false},
        {"0100", "server_index_folder", 100, 0, false, true},
        {"100", "server_index_folder", 101, 0, false, false},
        {"100", "server_index_folder", std::nullopt, 0, false, false},
        {"100", "canvas_document", 100, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.type);
        auto node = std::make_shared<ServerNode>(index->document().get());
        node->name = c.name;
        node->type = c.type;
        // A row without an owner leaves the attribute unset, which is a different case from an
        // owner of 0.
        if (c.owner)
            node->setAttributeValue<int>("owner", *c.owner);
        EXPECT_EQ(ServerIndex::isTrashFolder(node.get()), c.trash);
        EXPECT_EQ(ServerIndex::isTemplatesFolder(node.get()), c.templates);
        EXPECT_EQ(ServerIndex::isHomeFolder(node.get()), c.home);
        // The member functions must give the same answers as the static ones.
        EXPECT_EQ(node->trashFolderOwner(), c.trash);
        EXPECT_EQ(node->isHomeFolder(), c.home);
    }
}

// The result is the id of the trash folder found among the ancestors, or 0 if there is none. The
// trash folder itself gives 0, while Old one level below it and the canvas two levels below it
// both give 1000.
TEST_F(ServerIndexTreeTest, InTrashLooksAboveTheNodeOnly)
{
    const auto home = addFolder(index->rootFolder(), QStringLiteral("Ann"), 1000, "1000");
    const auto trash = addFolder(home, QStringLiteral("Trash"), 1000, "trash.1000");
    const auto sub = addFolder(trash, QStringLiteral("Old"), 1000);
    const auto canvas = file(addCanvas(QStringLiteral("C")), sub);
    EXPECT_EQ(ServerIndex::isInTrashFolder(trash.get()), 0);
    EXPECT_EQ(ServerIndex::isInTrashFolder(sub.get()), 1000);
    EXPECT_EQ(ServerIndex::isInTrashFolder(canvas.get()), 1000);
    EXPECT_TRUE(canvas->isInTrashFolder());
    EXPECT_EQ(ServerIndex::isInTrashFolder(home.get()), 0);
}

// Two folders at the same depth share the name "same", so the walk order decides which one
// findNodeByName returns. The GUID still reaches the other one.
TEST_F(ServerIndexTreeTest, LookupsWalkDepthFirstInNameOrder)
{
    const auto root = index->rootFolder();
    const auto a = addFolder(root, QStringLiteral("A"), 1, "a");
    const auto b = addFolder(root, QStringLiteral("B"), 1, "b");
    const auto deep = addFolder(a, QStringLiteral("Deep"), 1, "same");
    const auto shallow = addFolder(b, QStringLiteral("Shallow"), 1, "same");
    const auto canvasDoc = addCanvas(QStringLiteral("Plan"), "canvas-1");
    const auto entry = file(canvasDoc, b);

    EXPECT_EQ(index->findNodeByName("same"), deep) << "a's subtree comes before b";
    EXPECT_EQ(index->findNodeByGuid(shallow->guid), shallow);
    EXPECT_EQ(index->findNodeByGuid(root->guid), root);
    // The root counts as a folder here, although it is not one that addFolder made.
    EXPECT_EQ(index->findFolderByGuid(root->guid), root);
    EXPECT_EQ(index->findFolderByGuid(entry->guid), nullptr) << "a canvas entry is no folder";
    EXPECT_EQ(index->findNodeByGuid(entry->guid), entry);
    EXPECT_EQ(index->findFolderByName("b"), b);
    EXPECT_EQ(index->findNodeForCanvas("canvas-1"), entry);
    EXPECT_EQ(index->findNodeForCanvas("nothing"), nullptr);
    EXPECT_EQ(index->findNodeByGuid("nothing"), nullptr);
}

// Each step changes one thing that an earlier answer relied on: the parent, the GUID, the canvas
// id or the membership in the tree. An answer that was right before the step must not be repeated
// blindly after it.
TEST_F(ServerIndexTreeTest, RememberedNodesAreFoundOnlyWhereTheTreeStillHoldsThem)
{
    const auto root = index->rootFolder();
    const auto a = addFolder(root, QStringLiteral("A"), 1);
    const auto b = addFolder(root, QStringLiteral("B"), 1);
    const auto entry = file(addCanvas(QStringLiteral("Plan"), "plan"), a);
    // Both look-ups succeed once before any change, so the steps below concern a node that has
    // already been found, not a first search.
    ASSERT_EQ(index->findNodeByGuid(entry->guid), entry);
    ASSERT_EQ(index->findNodeForCanvas("plan"), entry);

    entry->changeParentNode(b);
    EXPECT_EQ(index->findNodeByGuid(entry->guid), entry) << "moved";
    EXPECT_EQ(index->findNodeForCanvas("plan"), entry);

    // Copied first, because the next call replaces the GUID on the node itself.
    const QByteArray oldGuid = entry->guid;
    entry->recreateGuidRecursive();
    EXPECT_EQ(index->findNodeByGuid(oldGuid), nullptr) << "a node under a new GUID";
    EXPECT_EQ(index->findNodeByGuid(entry->guid), entry);

    // The entry stays where it is and just its canvas id changes, so a hit has to be compared with
    // the id the node carries now.
    entry->setAttributeValue<QString>("canvas-id", QStringLiteral("other"));
    EXPECT_EQ(index->findNodeForCanvas("plan"), nullptr) << "an entry of another canvas";

    // The removed entry keeps its parent pointer. Following parents up to the root is thus no
    // proof of membership; the parent must also still hold the node as a child.
    b->removeChildNode(entry->name);
    EXPECT_EQ(index->findNodeByGuid(entry->guid), nullptr) << "removed, though it still names its parent";
    EXPECT_EQ(index->findNodeForCanvas("other"), nullptr);

    const auto outer = file(addCanvas(QStringLiteral("Outer"), "outer"), nullptr);
    // The entry gets its first canvas id back and returns to the tree, so that the move below
    // starts from a state in which both look-ups succeed.
    entry->setAttributeValue<QString>("canvas-id", QStringLiteral("plan"));
    b->addChildNode(entry, true);
    ASSERT_EQ(index->findNodeForCanvas("plan"), entry);
    // Below another canvas entry the node is still part of the tree, so its GUID finds it. The
    // look-up by canvas does not go below canvas entries and must give nothing, even though it
    // returned this node a moment ago.
    entry->changeParentNode(outer);
    EXPECT_EQ(index->findNodeForCanvas("plan"), nullptr) << "below a canvas entry";
    EXPECT_EQ(index->findNodeByGuid(entry->guid), entry);
}

TEST_F(ServerIndexTreeTest, GuidLookupsFollowTheTreeAfterTheFirstLookup)
{
    const auto root = index->rootFolder();
    const auto early = addFolder(root, QStringLiteral("Early"), 1);
    // Made before the changes below, so that all of them happen after the index has answered once.
    // The failed look-up that follows must not disturb later ones either.
    ASSERT_EQ(index->findNodeByGuid(early->guid), early);
    EXPECT_EQ(index->findNodeByGuid("absent"), nullptr);

    // A subtree built apart and attached as a whole is found node by node.
    auto branch = std::make_shared<ServerNode>(index->document().get());
    branch->guid = Korrin::generateUuid();
    branch->name = branch->guid;
    branch->type = "server_index_folder";
    auto leaf = std::make_shared<ServerNode>(index->document().get());
    leaf->guid = Korrin::generateUuid();
    leaf->name = leaf->guid;
    leaf->type = "server_index_folder";
    // The leaf joins the branch while the branch is still outside the tree. Attaching the branch
    // is then the one moment at which the leaf enters the tree, and it must be findable from there
    // on.
    branch->addChildNode(leaf, false);
    early->addChildNode(branch, true);
    EXPECT_EQ(index->findNodeByGuid(branch->guid), branch);
    EXPECT_EQ(index->findNodeByGuid(leaf->guid), leaf);
    const auto entry = file(addCanvas(QStringLiteral("Later"), "later"), branch);
    EXPECT_EQ(index->findNodeByGuid(entry->guid), entry);

    // A node that took over the GUID of a removed one is the one found.
    early->removeChildNode(branch->name);
    // Taking the branch out and telling the document are separate calls here. Neither names the
    // leaf, yet its GUID must stop being found along with the branch.
    index->document()->nodeDeleted(branch);
    EXPECT_EQ(index->findNodeByGuid(leaf->guid), nullptr);
    auto successor = std::make_shared<ServerNode>(index->document().get());
    // The old leaf is kept alive by this test and still carries the same GUID, so two nodes now
    // answer to it. Just the successor is in the tree.
    successor->guid = leaf->guid;
    successor->name = "successor";
    successor->type = "server_index_folder";
    root->addChildNode(successor, true);
    EXPECT_EQ(index->findNodeByGuid(leaf->guid), successor);

    // A new root replaces every entry.
    auto newRoot = std::make_shared<ServerNode>(index->document().get());
    newRoot->guid = Korrin::generateUuid();
    newRoot->name = newRoot->guid;
    newRoot->type = root->type;
    auto inNewRoot = std::make_shared<ServerNode>(index->document().get());
    inNewRoot->guid = Korrin::generateUuid();
    inNewRoot->name = inNewRoot->guid;
    inNewRoot->type = "server_index_folder";
    newRoot->addChildNode(inNewRoot, false);
    // The early folder still exists, but it belongs to the replaced tree and must not be found.
    // The new root and the child attached to it beforehand must be found without any further call.
    index->document()->setRootNode(newRoot);
    EXPECT_EQ(index->findNodeByGuid(early->guid), nullptr);
    EXPECT_EQ(index->findNodeByGuid(newRoot->guid), newRoot);
    EXPECT_EQ(index->findNodeByGuid(inNewRoot->guid), inNewRoot);
}

// Plants a matching canvas id in two places that the look-up must pass over: on the root itself
// and on an entry nested in another entry. The outer entry is still found, so the walk stops below
// it, not before it.
TEST_F(ServerIndexTreeTest, CanvasLookupNeverEntersACanvasEntryNorTestsTheRoot)
{
    const auto root = index->rootFolder();
    root->setAttributeValue<QString>("canvas-id", QStringLiteral("root-canvas"));
    const auto outer = file(addCanvas(QStringLiteral("Outer"), "outer"), nullptr);
    auto hidden = std::make_shared<ServerNode>(index->document().get());
    hidden->guid = Korrin::generateUuid();
    hidden->name = hidden->guid;
    hidden->type = "canvas_document";
    hidden->setAttributeValue<QString>("canvas-id", QStringLiteral("hidden"));
    outer->addChildNode(hidden, true);
    EXPECT_EQ(index->findNodeForCanvas("outer"), outer);
    EXPECT_EQ(index->findNodeForCanvas("hidden"), nullptr);
    EXPECT_EQ(index->findNodeForCanvas("root-canvas"), nullptr);
}

// createCanvasDocument gives a result that holds either the new entry or an exception, and it can
// be read at once. The calls build on each other, because each successful filing into the Work
// folder takes up one more name.
TEST_F(ServerIndexTreeTest, FilingACanvasChecksFolderAndNames)
{
    const auto root = index->rootFolder();
    const auto folder = addFolder(root, QStringLiteral("Work"), 1);
    const auto existing = addCanvas(QStringLiteral("plan"));
    file(existing, folder);
    file(addCanvas(QStringLiteral("PLAN 2")), folder);
    const auto entry = file(addCanvas(QStringLiteral("Other")), nullptr);

    Korrin::ActingUser acting;
    acting.user.id = 1000;
    // Adds a new canvas for each attempt, so a refused one leaves nothing behind for the next. The
    // acting user is captured by reference, so changing its id later affects the calls that
    // follow.
    const auto fileAs = [&](const QString& name, const QByteArray& guid, ServerIndex::CreateFlags flags) {
        return index->createCanvasDocument(addCanvas(name), acting, guid, flags);
    };
    // User 1000 does not own the Work folder, which belongs to user 1. Skipping the permission
    // check leaves the folder and name rules as the sole grounds for refusal.
    const auto noCheck = ServerIndex::CreateFlags(Flag::SkipPermissionCheck);

    auto missing = fileAs(QStringLiteral("X"), "no-such-guid", noCheck);
    ASSERT_TRUE(missing.hasException());
    EXPECT_EQ(missing.exception().what(), "Failed to find folder no-such-guid");
    // This GUID exists but names a canvas entry, and it is refused with the same message as an
    // unknown one.
    auto notFolder = fileAs(QStringLiteral("X"), entry->guid, noCheck);
    ASSERT_TRUE(notFolder.hasException());
    EXPECT_EQ(notFolder.exception().what(), "Failed to find folder " + entry->guid.toStdString());

    // Names are compared without regard to case: "Plan" clashes with "plan".
    auto clash = fileAs(QStringLiteral("Plan"), folder->guid, noCheck);
    ASSERT_TRUE(clash.hasException());
    EXPECT_EQ(clash.exception().what(), "The folder already contains a canvas with the same name");
    EXPECT_EQ(folder->children().size(), 2u) << "a refused filing leaves the tree unchanged";

    // With this flag the clash is accepted, and the folder then holds "plan", "PLAN 2" and "Plan".
    auto duplicate = fileAs(QStringLiteral("Plan"), folder->guid, noCheck | Flag::AllowDuplicateName);
    ASSERT_TRUE(duplicate.hasValue());

    const auto renamed = addCanvas(QStringLiteral("Plan"));
    // Cleared so that the count below covers the renaming alone. "Plan" is taken, "Plan 2" is
    // taken by "PLAN 2", and so the canvas becomes "Plan 3", which is saved once.
    storage->clear();
    auto renaming = index->createCanvasDocument(renamed, acting, folder->guid, noCheck | Flag::RenameOnDuplicateName);
    ASSERT_TRUE(renaming.hasValue());
    EXPECT_EQ(renamed->name(), QStringLiteral("Plan 3")) << "plan and plan 2 are taken";
    EXPECT_EQ(storage->calls("saveDocumentName").size(), 1u);

    // An empty GUID selects the root folder. The new entry uses its own GUID as its node name and
    // takes its owner from the acting user.
    auto atRoot = fileAs(QStringLiteral("Top"), {}, noCheck);
    ASSERT_TRUE(atRoot.hasValue());
    EXPECT_EQ(atRoot.value()->parent(), root);
    EXPECT_EQ(atRoot.value()->name, atRoot.value()->guid);
    EXPECT_EQ(atRoot.value()->intAttribute("owner"), 1000);

    // User id 0 leaves the owner attribute out altogether instead of storing a 0.
    acting.user.id = 0;
    auto anonymous = fileAs(QStringLiteral("Nobody's"), {}, noCheck);
    ASSERT_TRUE(anonymous.hasValue());
    EXPECT_FALSE(anonymous.value()->childAttribute("owner"));
}

TEST_F(ServerIndexTreeTest, TemplatesMigrationRenamesAnOldTemplatesFolder)
{
    // The index was created on a server without accounts; its templates folder is the one made there.
    const auto root = index->rootFolder();
    ASSERT_TRUE(index->templatesFolder());
    // With the existing templates folder out of the way, the ordinary folder called "Templates"
    // added next holds the name that the migration needs.
    root->removeChildNode(index->templatesFolder()->name);
    const auto first = addFolder(root, QStringLiteral("Templates"), 1);
    // These two folders occupy the first choices for the new name, so the search goes from
    // "Templates.old" over "Templates.old (1)" to "Templates.old (2)". The folder spelled
    // "templates" keeps its name.
    addFolder(root, QStringLiteral("Templates.old"), 1);
    addFolder(root, QStringLiteral("Templates.old (1)"), 1);
    const auto lower = addFolder(root, QStringLiteral("templates"), 1);
    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    index->migrateTemplates();
    EXPECT_EQ(first->stringAttribute("folder-name"), QStringLiteral("Templates.old (2)"));
    EXPECT_EQ(lower->stringAttribute("folder-name"), QStringLiteral("templates"));
    EXPECT_EQ(capture.count("Renamed /Tempalates to /Templates.old (2) during creation of folder for canvas templates"), 1);
    ASSERT_TRUE(index->templatesFolder());
    EXPECT_EQ(index->templatesFolder()->stringAttribute("folder-name"), QStringLiteral("Templates"));
}

// The document has no root node yet. Both template functions must then trace a message and do
// nothing, and look-ups must return null instead of failing.
TEST_F(ServerIndexTreeTest, TemplatesFolderNeedsALoadedIndex)
{
    auto empty = Korrin::ServerDocument::create(registry, server);
    ServerIndex unloaded(server, empty);
    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    EXPECT_EQ(unloaded.createTemplatesFolder(), nullptr);
    unloaded.migrateTemplates();
    EXPECT_EQ(capture.count("ServerIndex::createTemplatesFolder # Server index not loaded"), 1);
    EXPECT_EQ(capture.count("ServerIndex::migrateTemplates # Server index not loaded"), 1);
    EXPECT_EQ(unloaded.rootFolder(), nullptr);
    EXPECT_EQ(unloaded.findNodeByGuid("x"), nullptr);
}

// Keeps the fixture's default for accounts, since the tests of this group create and delete users.
class ServerIndexFoldersTest : public IndexFixture
{
};

// Creating the user is all the test does; both folders must come from that. The node name is the
// user id and stays fixed, while the folder-name attribute shows the full name and follows it.
TEST_F(ServerIndexFoldersTest, NewUserGetsHomeAndTrashFolders)
{
    const Korrin::User ann = createUser(QStringLiteral("Ann"));
    const auto home = index->homeFolder(ann.id);
    ASSERT_TRUE(home) << "the account service asks the index for the home folder";
    EXPECT_EQ(home->name, QByteArray::number(ann.id));
    EXPECT_EQ(home->stringAttribute("folder-name"), QStringLiteral("Ann"));
    EXPECT_EQ(home->intAttribute("owner"), ann.id);
    const auto trash = index->trashFolder(ann.id);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->parent(), home);
    EXPECT_EQ(trash->stringAttribute("folder-name"), QStringLiteral("Trash"));
    EXPECT_EQ(ServerIndex::isTrashFolder(trash.get()), ann.id);
    // Group 1 is the group through which the templates folder gives all users Edit. On a trash
    // folder it must give no access.
    const Korrin::AccessControlList acl = server->permissions->permissionOverrides(trash->guid);
    EXPECT_EQ(acl.groupPermissions.value(1).permission, Korrin::Permission::None);

    Korrin::UserFields rename;
    rename.fullName = QStringLiteral("Ann B.");
    server->settle(server->users->updateUser(ann.id, rename));
    server->drain();
    // Read through the pointer taken before the update, so the existing folder has to be renamed,
    // not replaced.
    EXPECT_EQ(home->stringAttribute("folder-name"), QStringLiteral("Ann B."));
}

TEST_F(ServerIndexFoldersTest, TemplatesFolderGivesAllUsersEdit)
{
    const auto templates = index->templatesFolder();
    ASSERT_TRUE(templates);
    EXPECT_EQ(templates->name, "templates.1");
    EXPECT_EQ(templates->intAttribute("owner"), 1);
    EXPECT_EQ(server->permissions->permissionOverrides(templates->guid).groupPermissions.value(1).permission,
              Korrin::Permission::Edit);
}

// Sets up two repairable gaps, Ann without a trash folder and Bob without a home, and two folders
// that match no created user. The first two must be filled, and the strangers left alone.
TEST_F(ServerIndexFoldersTest, FixHomeFoldersRepairsKnownUsersAndReportsStrangers)
{
    const Korrin::User ann = createUser(QStringLiteral("Ann"));
    const Korrin::User bob = createUser(QStringLiteral("Bob"));
    const auto root = index->rootFolder();
    index->homeFolder(ann.id)->removeChildNode("trash." + QByteArray::number(ann.id));
    root->removeChildNode(QByteArray::number(bob.id));
    addFolder(root, QStringLiteral("Gone"), 4242, "4242");
    addFolder(root, QStringLiteral("Five"), 5, "5");

    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    index->fixHomeFolders();
    // The repair goes on after fixHomeFolders returns, so the main thread is run until both
    // messages have appeared: one for Ann's trash and one for Bob's home. Bob's trash comes with
    // his home and adds no such message.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        server->mainThread.run();
        return capture.count("creating it now") == 2;
    })) << capture.text().constData();
    EXPECT_EQ(capture.count(QStringLiteral("Trash folder not found for user #%1, creating it now").arg(ann.id).toUtf8()), 1);
    EXPECT_EQ(capture.count("Unknown user home folder (#4242)"), 1);
    EXPECT_EQ(capture.count("(#5)"), 0) << "ids below 1000 other than the guest are not repaired";
    EXPECT_EQ(capture.count(QStringLiteral("Home folder not found for user \"Bob\" (#%1), creating it now").arg(bob.id).toUtf8()), 1);
    EXPECT_TRUE(index->trashFolder(ann.id));
    EXPECT_TRUE(index->trashFolder(bob.id));
}

// Ownership decides what goes: both of Ann's canvases are deleted, the one in her trash included,
// while Bob's canvas in her home survives and keeps that folder in place.
TEST_F(ServerIndexFoldersTest, DeletedUsersContentGoesAndSharedFoldersPassToSystem)
{
    const Korrin::User ann = createUser(QStringLiteral("Ann"));
    const Korrin::User bob = createUser(QStringLiteral("Bob"));
    const auto annHome = index->homeFolder(ann.id);
    const auto annsCanvas = addCanvas(QStringLiteral("Mine"));
    const auto bobsCanvas = addCanvas(QStringLiteral("Bob's"));
    file(annsCanvas, annHome, ann.id);
    file(bobsCanvas, annHome, bob.id);
    const auto trashed = addCanvas(QStringLiteral("Old"));
    file(trashed, index->trashFolder(ann.id), ann.id);

    server->settle(server->users->deleteUser(ann.id));
    server->drain();

    EXPECT_EQ(server->documents->findDocumentById(annsCanvas->id()), nullptr);
    EXPECT_EQ(server->documents->findDocumentById(trashed->id()), nullptr);
    EXPECT_NE(server->documents->findDocumentById(bobsCanvas->id()), nullptr);
    // The owner is now 1, so isHomeFolder would no longer accept this folder. homeFolder still
    // finds it, which shows that this look-up does not insist on a matching owner.
    ASSERT_EQ(index->homeFolder(ann.id), annHome) << "the home folder still holds Bob's canvas";
    EXPECT_EQ(annHome->intAttribute("owner"), 1);
    EXPECT_EQ(index->trashFolder(ann.id), nullptr);
    EXPECT_TRUE(index->findNodeForCanvas(bobsCanvas->id()));
    EXPECT_FALSE(index->findNodeForCanvas(annsCanvas->id()));
}

// Passing no flags leaves the permission check on. Bob is refused first and accepted after a
// grant, with Ann's own filing in between.
TEST_F(ServerIndexFoldersTest, FilingChecksCreateCanvasPermission)
{
    const Korrin::User ann = createUser(QStringLiteral("Ann"));
    const Korrin::User bob = createUser(QStringLiteral("Bob"));
    const auto annHome = index->homeFolder(ann.id);
    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    auto refused = index->createCanvasDocument(addCanvas(QStringLiteral("Intruder")), acting(bob), annHome->guid, {});
    ASSERT_TRUE(refused.hasException());
    // The exception type is checked as well as the text, so that a refusal can be told from a
    // missing folder or a name clash.
    EXPECT_NE(dynamic_cast<const Korrin::PermissionDeniedError*>(refused.exception().get_exception()), nullptr);
    EXPECT_EQ(refused.exception().what(), "Permission denied");
    EXPECT_EQ(capture.count(QStringLiteral("ServerIndex::createCanvasDocument # User %1 (Bob) doesn't have permission "
                                           "to create canvas in folder %2 (%3)")
                                .arg(bob.id)
                                .arg(QString::fromUtf8(annHome->guid), QString::fromUtf8(annHome->name))
                                .toUtf8()),
              1);
    auto allowed = index->createCanvasDocument(addCanvas(QStringLiteral("Own")), acting(ann), annHome->guid, {});
    ASSERT_TRUE(allowed.hasValue());
    EXPECT_EQ(allowed.value()->intAttribute("owner"), ann.id);

    // Edit on the folder is enough to create a canvas in it; Bob need not own the folder.
    server->permissions->setUserPermissionOverride(bob.id, annHome, Korrin::Permission::Edit);
    EXPECT_TRUE(index->createCanvasDocument(addCanvas(QStringLiteral("Shared")), acting(bob), annHome->guid, {}).hasValue());
}

} // namespace
