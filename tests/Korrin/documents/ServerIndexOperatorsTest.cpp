/*
 * Checks what moving entries of the server index into and out of a trash folder does to document
 * states, owner attributes and permission overrides. The fixture files one document directly in a
 * project folder and a second one a level deeper, so the effects of a move can be seen at both
 * depths. The tests reparent nodes and read the result back from the documents, the nodes and the
 * server's permissions. Bob owns part of the tree while the trash is Ann's, which makes a change
 * of owner visible.
 */
#include "IndexFixture.h"
#include "core/DocumentState.h"

#include "core/KorrinErrors.h"

namespace {

using namespace IndexTests;
using Korrin::Permission;
using Korrin::ServerNode;

class ServerIndexOperatorsTest : public IndexFixture
{
protected:
    void SetUp() override
    {
        IndexFixture::SetUp();
        ann = createUser(QStringLiteral("Ann"));
        bob = createUser(QStringLiteral("Bob"));
        trash = index->trashFolder(ann.id);
        project = addFolder(index->homeFolder(ann.id), QStringLiteral("Project"), ann.id);
        inner = addFolder(project, QStringLiteral("Inner"), bob.id);
        first = addCanvas(QStringLiteral("First"));
        second = addCanvas(QStringLiteral("Second"));
        // The second document starts in another state than the first, so the way back out of the
        // trash shows that the earlier state is not restored.
        second->setDocumentState(Korrin::DisabledAutosave);
        firstEntry = file(first, project, bob.id);
        secondEntry = file(second, inner, bob.id);
        // One override sits at the top of the moved tree and one on its deepest entry, so clearing
        // just a single level would be noticed.
        server->permissions->setUserPermissionOverride(bob.id, project, Permission::Edit);
        server->permissions->setUserPermissionOverride(bob.id, secondEntry, Permission::View);
    }

    Korrin::User ann, bob;
    std::shared_ptr<ServerNode> trash, project, inner, firstEntry, secondEntry;
    std::shared_ptr<Korrin::ServerDocument> first, second;
};

TEST_F(ServerIndexOperatorsTest, MovingIntoTrashArchivesAndHandsOverEverythingBelow)
{
    project->changeParentNode(trash);
    EXPECT_EQ(first->documentState(), Korrin::Archived);
    EXPECT_EQ(second->documentState(), Korrin::Archived);
    for (const auto& node : {project, inner, firstEntry, secondEntry}) {
        SCOPED_TRACE(node->stringAttribute("folder-name").value_or(QStringLiteral("entry")).toStdString());
        EXPECT_EQ(node->intAttribute("owner"), ann.id);
        EXPECT_TRUE(server->permissions->permissionOverrides(node->guid).userPermissions.isEmpty());
    }

    project->changeParentNode(index->homeFolder(ann.id));
    EXPECT_EQ(first->documentState(), Korrin::ActiveAutosave);
    EXPECT_EQ(second->documentState(), Korrin::ActiveAutosave) << "disabled autosave comes back as active";
    EXPECT_EQ(secondEntry->intAttribute("owner"), ann.id) << "the trash owner stays owner";
}

TEST_F(ServerIndexOperatorsTest, MovingIntoATrashSubfolderOnlyArchives)
{
    // The new parent is a folder inside the trash, not the trash itself: documents are archived,
    // but owners and overrides stay.
    const auto old = addFolder(trash, QStringLiteral("Old"), ann.id);
    inner->changeParentNode(old);
    EXPECT_EQ(second->documentState(), Korrin::Archived);
    EXPECT_EQ(first->documentState(), Korrin::ActiveAutosave);
    EXPECT_EQ(secondEntry->intAttribute("owner"), bob.id);
    EXPECT_EQ(server->permissions->permissionOverrides(secondEntry->guid).userPermissions.value(bob.id).permission,
              Permission::View);
}

TEST_F(ServerIndexOperatorsTest, DetachingArchivesAndAddingIntoTrashArchives)
{
    // A null parent takes the entry out of the tree, which archives its document just as the trash
    // does.
    firstEntry->changeParentNode(nullptr);
    EXPECT_EQ(first->documentState(), Korrin::Archived);
    const auto third = addCanvas(QStringLiteral("Third"));
    file(third, trash, ann.id);
    EXPECT_EQ(third->documentState(), Korrin::Archived);
}

TEST_F(ServerIndexOperatorsTest, TrashOwnerThatDoesNotExistRefusesTheMove)
{
    // With no such user to hand the tree to, the move throws before the overrides are touched.
    trash->setAttributeValue<int>("owner", 4242);
    EXPECT_THROW(project->changeParentNode(trash), Korrin::PermissionDeniedError);
    EXPECT_EQ(server->permissions->permissionOverrides(project->guid).userPermissions.value(bob.id).permission,
              Permission::Edit)
        << "nothing is cleared after the refused owner change";
}

} // namespace
