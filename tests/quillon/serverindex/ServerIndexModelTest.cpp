// The server-index element model on its own, outside any document: the element factory, the look-ups of
// the root, the in-trash flags and the registry of canvas entries.
#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/CanvasDocumentDb.h"
#include "quillon/serverindex/Group.h"
#include "quillon/serverindex/GroupContainer.h"
#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/ServerIndexFolder.h"
#include "quillon/serverindex/User.h"
#include "quillon/serverindex/UserContainer.h"

#include "client/ElementFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using Korrin::Permission;
using Quillon::CanvasDocument;
using Quillon::ServerIndex;
using Quillon::ServerIndexFolder;

// The name is set before the folder is attached, because the look-ups of the root go by it:
// home(7) finds the child named "7". The tests keep the returned pointer to change or move the
// folder later, and one of them deletes the folder itself to see the root forget it.
ServerIndexFolder* addFolder(Ostrel::Node& parent, const QByteArray& name)
{
    auto* folder = new ServerIndexFolder();
    folder->setName(name);
    parent.addAttribute(folder);
    return folder;
}

CanvasDocument* addCanvas(Ostrel::Node& parent, const QByteArray& name)
{
    auto* canvas = new CanvasDocument();
    canvas->setName(name);
    parent.addAttribute(canvas);
    return canvas;
}

TEST(ServerIndexModel, FactoryIsBuiltOnceAndCreatesEveryIndexType)
{
    // The slots exist before the threads start, so each thread writes to its own element and the
    // vector is not resized under them. That makes a lock around seen unnecessary.
    std::vector<std::shared_ptr<Korrin::ElementFactory>> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = ServerIndex::elementFactory(); });
    // Joining comes before the comparison: it makes the threads' writes visible here, and
    // destroying a std::thread that is still joinable would end the process.
    for (std::thread& thread : threads)
        thread.join();
    // Equality of shared pointers compares addresses, so four factories with equal contents would
    // still fail here. The calls from the threads and the later ones must yield one and the same
    // object.
    for (const auto& factory : seen)
        EXPECT_EQ(factory, ServerIndex::elementFactory());
    EXPECT_EQ(ServerIndex::documentType(), QByteArray("server-index"));

    const struct {
        const char* type;
        const std::type_info& expected;
    } types[] = {
        {"server_index", typeid(ServerIndex)},       {"server_index_folder", typeid(ServerIndexFolder)},
        {"canvas_document", typeid(CanvasDocument)}, {"user_container", typeid(Quillon::UserContainer)},
        {"user", typeid(Quillon::User)},             {"group", typeid(Quillon::Group)},
        {"group_container", typeid(Quillon::GroupContainer)},
    };
    const auto factory = ServerIndex::elementFactory();
    for (const auto& row : types) {
        std::unique_ptr<Korrin::Element> element(factory->createElement(row.type));
        ASSERT_TRUE(element) << row.type;
        // typeid needs the object and not the pointer: applied to a reference to a polymorphic
        // class it gives the type that was really created, while the pointer would give just its
        // declared type.
        const Korrin::Element& made = *element;
        EXPECT_EQ(typeid(made), row.expected) << row.type;
        EXPECT_EQ(factory->typeNameOf(*element), QByteArray(row.type));
    }
    // The base registry's own types stay, and no groups are registered for the index types.
    std::unique_ptr<Korrin::Element> plain(factory->createElement("node"));
    EXPECT_TRUE(plain);
    EXPECT_FALSE(factory->findAttributeGroupsForType("canvas_document"));
    // Folders and entries ignore local attribute changes; the account mirror ignores host changes too.
    EXPECT_EQ(ServerIndexFolder().flags(), 2);
    // The 3 of the account holds the folder's 2 and one more bit, which fits the line above: both
    // ignore local changes, and the account ignores host changes as well.
    EXPECT_EQ(Quillon::User().flags(), 3);
}

TEST(ServerIndexModel, LookUpsWithoutConnectionFindOnlyFoldersOfTheTree)
{
    ServerIndex root;
    root.setName("root");
    ServerIndexFolder* seven = addFolder(root, "7");
    // This child has a number for a name but is a canvas, so home(8) has to return null although
    // an attribute "8" exists. home(9) below covers the other case, where there is no such child
    // at all.
    addCanvas(root, "8");
    ServerIndexFolder* internalTrash = addFolder(root, "trash.2");

    // Zero asks for the home of the connection's own user. This root has no connection, so there
    // is no user to put in its place and the answer is null.
    EXPECT_EQ(root.home(0), nullptr);
    EXPECT_EQ(root.home(7), seven);
    EXPECT_EQ(root.home(8), nullptr);
    EXPECT_EQ(root.home(9), nullptr);
    // Without a connection there is no own trash: the internal server user's stands in.
    EXPECT_EQ(root.trash(), internalTrash);
    // The folder is deleted while still attached to the root. The next call must give null, so the
    // fallback may not hold on to a pointer to the deleted folder.
    delete internalTrash;
    EXPECT_EQ(root.trash(), nullptr);

    EXPECT_EQ(root.findByFolderId("root"), &root);
    EXPECT_EQ(root.findByFolderId("7"), nullptr) << "a folder is indexed once it is announced";
    // Setting the display name is what announces the folder here. Being in the tree is not enough
    // for findByFolderId, although home(7) found the same folder before it had a name.
    seven->folderName.setValue(QStringLiteral("Seven"));
    EXPECT_EQ(root.findByFolderId("7"), seven);
    EXPECT_EQ(root.findByFolderId("missing"), nullptr);
    EXPECT_EQ(ServerIndex::root(seven), &root);
    EXPECT_EQ(seven->serverIndex(), &root);

    ServerIndex unnamed;
    EXPECT_EQ(unnamed.findByFolderId(QByteArray()), &unnamed);
    // A folder without a parent has no root above it, so both ways of asking for the root must
    // return null.
    ServerIndexFolder loose;
    EXPECT_EQ(ServerIndex::root(&loose), nullptr);
    EXPECT_EQ(loose.serverIndex(), nullptr);
}

TEST(ServerIndexModel, TrashFlagsFollowTheTreeAndStopWhereNothingChanges)
{
    ServerIndex root;
    ServerIndexFolder* home = addFolder(root, "5");
    ServerIndexFolder* trash = addFolder(*home, "trash.5");
    ServerIndexFolder* inside = addFolder(*trash, "old");
    CanvasDocument* deep = addCanvas(*inside, "c1");
    ServerIndexFolder* other = addFolder(*home, "projects");

    EXPECT_FALSE(trash->localInTrash.value()) << "a trash folder itself is not in the trash";
    EXPECT_TRUE(inside->localInTrash.value());
    EXPECT_TRUE(deep->localInTrash.value());
    EXPECT_FALSE(other->localInTrash.value());

    // Adding an element that already has a parent moves it, with no removal call first. The canvas
    // inside moves along, and both flags must clear although just the upper node was touched. The
    // counts below check that the folder is listed once under its new parent and no longer under
    // the old one.
    other->addAttribute(inside);
    EXPECT_FALSE(inside->localInTrash.value());
    EXPECT_FALSE(deep->localInTrash.value());
    ASSERT_EQ(inside->parentFolder(), other);
    EXPECT_EQ(other->children().count(inside), 1u);
    EXPECT_EQ(trash->children().count(inside), 0u);

    // Any folder whose name starts with "trash" marks what lies below it.
    ServerIndexFolder* trashLike = addFolder(root, "trashcan");
    // This takes the canvas alone out of its folder. Its flag was cleared by the move before, so
    // it has to be set anew, with "trashcan" matching as a prefix.
    trashLike->addAttribute(deep);
    EXPECT_TRUE(deep->localInTrash.value());
}

TEST(ServerIndexModel, FolderNameSetsIgnoreCaseAndSurroundingSpaces)
{
    ServerIndex root;
    ServerIndexFolder* home = addFolder(root, "5");
    // The element names differ so that the children stay apart, while the display names collide.
    // Trimmed and in lower case, "Plans" and "  pLANS " both become "plans", so three folders give
    // two names and the two canvases give one. Folder names and canvas names are kept in separate
    // sets.
    addFolder(*home, "a")->folderName.setValue(QStringLiteral("Plans"));
    addFolder(*home, "b")->folderName.setValue(QStringLiteral("  pLANS "));
    addFolder(*home, "c")->folderName.setValue(QStringLiteral("Archive"));
    addCanvas(*home, "d")->canvasName.setValue(QStringLiteral(" Board "));
    addCanvas(*home, "e")->canvasName.setValue(QStringLiteral("board"));
    EXPECT_EQ(home->lowerCaseFolderNames(), (QSet<QString>{QStringLiteral("plans"), QStringLiteral("archive")}));
    EXPECT_EQ(home->lowerCaseCanvasNames(), (QSet<QString>{QStringLiteral("board")}));
}

TEST(ServerIndexModel, LinkPermissionTextsParseInAnyCase)
{
    const struct {
        const char* text;
        Permission expected;
    } rows[] = {
        {"view", Permission::View}, {"VIEW", Permission::View}, {"Edit", Permission::Edit},
        {"EDIT", Permission::Edit}, {"none", Permission::None}, {"", Permission::None},
        {"owner", Permission::None}, {" edit", Permission::None}, {"nobody", Permission::None},
    };
    for (const auto& row : rows) {
        // Each row gets a new canvas without a parent or grants, so nothing but the link text can
        // contribute to the resolved access.
        CanvasDocument canvas;
        canvas.linkPermission.setValue(QString::fromLatin1(row.text));
        EXPECT_EQ(canvas.parsedLinkPermissions(), row.expected) << row.text;
        // With no user at all, and for a user without any grant, the link permission is the access.
        EXPECT_EQ(canvas.resolveAccess(nullptr), row.expected) << row.text;
        Quillon::User stranger;
        stranger.setName("5");
        EXPECT_EQ(canvas.resolveAccess(&stranger), row.expected) << row.text;
    }
}

TEST(ServerIndexModel, RegistryKeysByConnectionAndCanvasAndErasesOnlyItsOwnEntry)
{
    std::shared_ptr<Quillon::CanvasDocumentDb> registry = Quillon::CanvasDocumentDb::instance();
    EXPECT_EQ(Quillon::CanvasDocumentDb::instance(), registry);
    // All three entries carry the same canvas id, so the connection id alone separates first from
    // other, and first and newer compete for one key.
    CanvasDocument first, newer, other;
    for (CanvasDocument* entry : {&first, &newer})
        entry->canvasIdValue.setValue(QStringLiteral("cv-1"));
    other.canvasIdValue.setValue(QStringLiteral("cv-1"));
    first.linkPermission.setValue(QStringLiteral("view"));
    other.linkPermission.setValue(QStringLiteral("edit"));

    std::vector<std::pair<unsigned int, CanvasDocument*>> added, removed;
    registry->entryAdded.addListener(Ostrel::EventFlags(), nullptr,
                                     [&](unsigned int id, CanvasDocument* entry) { added.emplace_back(id, entry); });
    registry->entryRemoved.addListener(Ostrel::EventFlags(), nullptr,
                                       [&](unsigned int id, CanvasDocument* entry) { removed.emplace_back(id, entry); });

    // The entry of connection 7 goes in first on purpose. When linkPermission then answers View,
    // from connection 3, the choice follows the connection id and not the order of adding.
    registry->add(7, &other);
    registry->add(3, &first);
    EXPECT_EQ(registry->find(3, "cv-1"), &first);
    EXPECT_EQ(registry->find(7, "cv-1"), &other);
    EXPECT_EQ(registry->find(3, "cv-2"), nullptr);
    EXPECT_EQ(registry->linkPermission("cv-1"), Permission::View) << "the lower connection id answers";
    EXPECT_EQ(registry->linkPermission("cv-2"), Permission::None);

    // A newer entry of the same canvas on the same connection takes the key; the old one, going, leaves it.
    registry->add(3, &newer);
    // The key of connection 3 and "cv-1" now leads to newer. Removing first must compare the entry
    // and not just the key, or it would take newer out of the registry.
    registry->remove(3, &first);
    EXPECT_EQ(registry->find(3, "cv-1"), &newer);
    registry->remove(3, &newer);
    EXPECT_EQ(registry->find(3, "cv-1"), nullptr);
    // Nothing is left to remove for connection 3 at this point. The call changes no entry but
    // still raises entryRemoved, which is why newer appears twice in the expected list. The link
    // permission now comes from connection 7, which says Edit.
    registry->remove(3, &newer);
    EXPECT_EQ(registry->linkPermission("cv-1"), Permission::Edit);

    // An entry whose canvas id changed after it registered still removes its own key.
    other.canvasIdValue.setValue(QStringLiteral("cv-9"));
    // The entry now says "cv-9" but is stored under "cv-1". A removal that built its key from the
    // current canvas id would miss it and leave the old key behind.
    registry->remove(7, &other);
    EXPECT_EQ(registry->find(7, "cv-1"), nullptr);

    const std::vector<std::pair<unsigned int, CanvasDocument*>> expectedAdded{{7, &other}, {3, &first}, {3, &newer}};
    const std::vector<std::pair<unsigned int, CanvasDocument*>> expectedRemoved{
        {3, &first}, {3, &newer}, {3, &newer}, {7, &other}};
    // The comparison has to stand before the add further down, since the listeners are still
    // attached and would append a fourth pair to added.
    EXPECT_EQ(added, expectedAdded);
    EXPECT_EQ(removed, expectedRemoved) << "a removal that matched nothing is still announced";

    // The registry lives while someone holds it; afterwards a new, empty one is made.
    std::weak_ptr<Quillon::CanvasDocumentDb> held = registry;
    registry->add(1, &first);
    registry.reset();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(Quillon::CanvasDocumentDb::instance()->find(1, "cv-1"), nullptr);
}

} // namespace
