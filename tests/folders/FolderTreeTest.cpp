// The folder tree over the server index of real clients: entries, look-ups, the cache of folder objects,
// and how the tree follows the index as the server changes it.
#include "FolderFixture.h"

#include "folders/GoneFolderError.h"
#include "folders/ServerIndexFolder.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

#include "documents/ServerNode.h"
#include "ferrow/BinaryData.h"

#include <vector>

namespace {

using Brevia::Folder;
using FolderTest::FolderFixture;

// A folder kind of nothing but the base behaviour, for the base class's own rules.
class PlainFolder : public Folder
{
public:
    // Passes its arguments on and overrides nothing, so each call on a PlainFolder reaches
    // Folder's own version.
    PlainFolder(std::shared_ptr<Folder> parent, const QString& name)
        : Folder(std::move(parent), name)
    {
    }
};

// Every entry event a folder sent, as "event:id:type".
struct EntryEvents
{
    // The listeners capture this and nothing here removes them, so a recorder must stay at its
    // address for as long as the folder may send events. Create it after the set-up steps whose
    // events should not be recorded.
    explicit EntryEvents(Folder& folder)
    {
        for (const char* name : {"entry-added", "entry-erased", "entry-changed"}) {
            const QByteArray event(name);
            folder.eventAddListener(event, nullptr, Ostrel::Node::SYNCHRONOUS, [this, event](const Ferrow::BinaryData& data) {
                // Reading moves the cursor of the data, which arrives const, so the listener reads
                // from a copy. The id must be read before the type, because the reads follow the
                // order in which the values were written.
                Ferrow::BinaryData copy = data;
                const QByteArray id = copy.readString();
                list.push_back(event + ":" + id + ":" + QByteArray::number(copy.readInt32()));
            });
        }
    }
    // Matches the whole text, type included: "entry-added:f-m:2" is not found by
    // "entry-added:f-m".
    bool has(const QByteArray& entry) const { return std::find(list.begin(), list.end(), entry) != list.end(); }
    std::vector<QByteArray> list;
};

TEST(FolderBase, MessagesAncestorsAndTheOperationsItLeavesToItsKinds)
{
    // The tree is root over child and sibling, with grandchild under child. That gives hasAncestor
    // a parent, a more distant ancestor and a folder on another branch to tell apart.
    auto root = std::make_shared<PlainFolder>(nullptr, "root");
    auto child = std::make_shared<PlainFolder>(root, "child");
    auto grandchild = std::make_shared<PlainFolder>(child, "grandchild");
    auto sibling = std::make_shared<PlainFolder>(root, "sibling");
    EXPECT_TRUE(grandchild->hasAncestor(child));
    EXPECT_TRUE(grandchild->hasAncestor(root));
    // A folder is not its own ancestor, and null is nobody's ancestor, although rootFolder of the
    // root does return the root itself.
    EXPECT_FALSE(grandchild->hasAncestor(grandchild));
    EXPECT_FALSE(grandchild->hasAncestor(sibling));
    EXPECT_FALSE(grandchild->hasAncestor(nullptr));
    EXPECT_EQ(grandchild->rootFolder(), root);
    EXPECT_EQ(root->rootFolder(), root);
    EXPECT_EQ(grandchild->folderName(), "grandchild");

    int raised = 0;
    const auto owner = std::make_shared<int>(0);
    root->messageChanged.addListener(owner, [&] { ++raised; });
    // The root starts with no message, so setting that state again raises nothing. Of the three
    // calls that follow, the first changes the type, the second the text and the third neither,
    // which makes two events.
    root->setMessage(Folder::NoMessage, QString());
    EXPECT_EQ(raised, 0);
    root->setMessage(Folder::ErrorMessage, QString());
    root->setMessage(Folder::ErrorMessage, "down");
    root->setMessage(Folder::ErrorMessage, "down");
    EXPECT_EQ(raised, 2);
    EXPECT_EQ(root->message(), "down");

    // The base class reports a refusal through the result of the returned object, not by throwing
    // from the call itself, so all five calls can be made before the first result is looked at.
    auto erase = root->eraseEntryRecursively("x", Folder::DeletePermanently, nullptr);
    auto move = root->moveTo(child, {}, nullptr, Folder::Cancel);
    auto copy = root->copyTo(child, {}, nullptr, Folder::Cancel);
    auto rename = root->changeTitle("x", "y", nullptr);
    auto create = root->createSubfolder("x");
    EXPECT_EQ(FolderFixture::failureText(erase.result()), "Not implemented");
    EXPECT_EQ(FolderFixture::failureText(move.result()), "Not implemented");
    EXPECT_EQ(FolderFixture::failureText(copy.result()), "Not implemented");
    EXPECT_EQ(FolderFixture::failureText(rename.result()), "Not implemented");
    EXPECT_EQ(FolderFixture::failureText(create.result()), "Not implemented");
    EXPECT_TRUE(root->cachedEntries().isEmpty());
    EXPECT_FALSE(root->entry("x"));
}

class FolderTree : public FolderFixture
{
};

TEST_F(FolderTree, EntriesListCanvasesAndFoldersWithTheirKinds)
{
    // The uneven spaces are deliberate: folderTitle gives the title as stored, while the entry in
    // the parent folder shows it as "Big Work".
    const auto work = addFolder(home, "f-work", QStringLiteral("  Big   Work "));
    addFolder(work, "f-sub", QStringLiteral("Sub"));
    addCanvas(work, QStringLiteral("Plan"));
    // A folder whose id is "0" must still be listed and found by that id like the others.
    addFolder(work, "0", QStringLiteral("Zero"));
    const std::shared_ptr<Folder> folder = folderA("f-work");
    ASSERT_TRUE(folder);
    // The expected order is not the order of creation, since Sub was added before Plan.
    EXPECT_EQ(titles(folder), (QStringList{"c:Plan", "f:Sub", "f:Zero"}));
    EXPECT_EQ(folder->folderTitle(), QStringLiteral("  Big   Work "));
    const auto homeFolder = rootA->homeFolder(0);
    ASSERT_TRUE(homeFolder);
    EXPECT_EQ(homeFolder->folderName(), QString::number(alice.id));
    const auto workEntry = homeFolder->entry("f-work");
    ASSERT_TRUE(workEntry);
    EXPECT_EQ(workEntry->title, "Big Work");
    EXPECT_EQ(workEntry->kind, "folder");
    EXPECT_EQ(folder->entry("0")->kind, "folder");

    // In the root folder, a home folder is filed under the user's id in decimal.
    const auto homeEntry = rootA->entry(QString::number(alice.id));
    ASSERT_TRUE(homeEntry);
    EXPECT_EQ(homeEntry->kind, "home");
    EXPECT_TRUE(homeEntry->isHome);
    const auto trash = rootA->trashFolder();
    ASSERT_TRUE(trash);
    EXPECT_TRUE(trash->isTrash());
    EXPECT_EQ(homeFolder->entry(trash->folderName())->kind, "trash");

    const auto plan = Folder::entryByTitle(folder, " PLAN ");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, "file");
    EXPECT_TRUE(plan->documentInfo);
    // The title matches the canvas, but the type filter admits only folders, so the look-up finds
    // nothing.
    EXPECT_FALSE(Folder::entryByTitle(folder, "plan", Folder::Entry::FolderEntry));
    // findEntry searches the tree for an entry's id and returns the folder that holds the entry,
    // not the entry itself.
    EXPECT_EQ(Folder::findEntry(rootA, plan->id.toUtf8()), folder);
    EXPECT_FALSE(Folder::findEntry(rootA, plan->id.toUpper().toUtf8() + "x"));
    EXPECT_EQ(Folder::subfolderByTitle(folder, "sub"), folderA("f-sub"));
    // The id of a canvas is a valid entry id but never yields a subfolder.
    EXPECT_FALSE(folder->subfolder(plan->id, false));
    EXPECT_EQ(static_cast<Korrin::Element*>(Brevia::ServerIndexFolder::canvasByTitle(folder, "plan")), *plan->element);
}

TEST_F(FolderTree, LookupsMakeOneObjectPerFolderWithItsAncestors)
{
    const auto a = addFolder(home, "f-a", QStringLiteral("A"));
    const auto b = addFolder(a, "f-b", QStringLiteral("B"));
    addFolder(b, "f-c", QStringLiteral("C"));
    EXPECT_EQ(rootA->findSubfolder(rootA->folderName()), rootA);
    EXPECT_FALSE(rootA->findSubfolder("no-such-folder"));

    // Looking up a deep folder also makes the objects of the folders above it. That is why f-b can
    // be taken from the cache below although nobody asked for it by name.
    std::shared_ptr<Folder> c = rootA->findSubfolder("f-c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->parentFolder()->folderName(), "f-b");
    EXPECT_EQ(c->parentFolder()->parentFolder()->folderName(), "f-a");
    EXPECT_EQ(c->parentFolder()->parentFolder()->parentFolder(), rootA->homeFolder(0));
    EXPECT_EQ(rootA->findFromCache(QByteArray("f-b")), c->parentFolder());
    EXPECT_EQ(rootA->findSubfolder("f-c"), c);
    EXPECT_TRUE(c->isValid());
    EXPECT_TRUE(c->supportsTrash());
    EXPECT_FALSE(c->isTrashOrInsideTrash());
    EXPECT_EQ(Brevia::ServerIndexRootFolder::findRoot(c), rootA);
    // The URL is built from the titles, not from the ids: A/B/C, where the ids are f-a, f-b and
    // f-c.
    EXPECT_TRUE(c->url().toString().endsWith("/A/B/C")) << qPrintable(c->url().toString());

    // c is the only reference the test holds. A child keeps its parents alive but the cache keeps
    // nobody alive, so dropping c also lets go of f-a, two levels up. A strong reference held by
    // the cache would fail the next two checks.
    c.reset();
    EXPECT_FALSE(rootA->findFromCache(QByteArray("f-c")));
    EXPECT_FALSE(rootA->findFromCache(QByteArray("f-a")));
    c = rootA->findSubfolder("f-c");
    ASSERT_TRUE(c);
    // The new chain is shared too: a separate look-up of f-a returns the very object that c has as
    // its grandparent.
    EXPECT_EQ(c->parentFolder()->parentFolder(), rootA->findSubfolder("f-a"));
}

TEST_F(FolderTree, TheTreeFollowsMovesRenamesAndErasesOfTheIndex)
{
    const auto a = addFolder(home, "f-a", QStringLiteral("A"));
    const auto b = addFolder(home, "f-b", QStringLiteral("B"));
    const auto moving = addFolder(a, "f-m", QStringLiteral("M"));
    const auto canvas = addCanvas(a, QStringLiteral("Plan"));
    const QString canvasEntry = QString::fromUtf8(canvas->name);
    // These objects are held for the whole test. The recorders need folders that stay alive, and
    // keeping movingObj means that its address cannot be reused, so the later comparison with
    // moved really tells two objects apart.
    const auto folderAObj = folderA("f-a");
    const auto folderBObj = folderA("f-b");
    const auto movingObj = folderA("f-m");
    EntryEvents eventsA(*folderAObj);
    EntryEvents eventsB(*folderBObj);

    // The move reaches client A only while pump runs, so the test waits for the entry to appear in
    // B. By then the erase in A must have been reported as well, which is why that check does not
    // wait. Type 2 in these events stands for a folder and type 1 for a canvas.
    server.move(moving, b);
    ASSERT_TRUE(pump([&] { return eventsB.has("entry-added:f-m:2"); }));
    EXPECT_TRUE(eventsA.has("entry-erased:f-m:2"));
    EXPECT_EQ(titles(folderAObj), (QStringList{"c:Plan"}));
    EXPECT_EQ(titles(folderBObj), (QStringList{"f:M"}));
    const auto moved = folderA("f-m");
    ASSERT_TRUE(moved);
    EXPECT_NE(moved, movingObj) << "a moved folder gets a new object under its new parent";
    EXPECT_EQ(moved->parentFolder(), folderBObj);

    // An entry's id is the canvas's name in the index, not its title. Changing the title therefore
    // keeps the id, and the folder reports a change instead of an erase and an add.
    server.change([&] { canvas->setAttributeValue<QString>("canvas-name", QStringLiteral("Plan 2")); });
    ASSERT_TRUE(pump([&] { return eventsA.has("entry-changed:" + canvasEntry.toUtf8() + ":1"); }));

    server.remove(b);
    const auto homeObj = rootA->homeFolder(0);
    ASSERT_TRUE(pump([&] { return !homeObj->entry("f-b"); }));
    // The cache must drop an erased folder even though folderBObj still refers to it; otherwise a
    // look-up could return a folder that has left the index.
    EXPECT_FALSE(rootA->findFromCache(QByteArray("f-b")));
    // The held object outlives its element. It turns invalid and answers with null and an empty
    // title, so callers that keep a folder across server changes have to check isValid. This is
    // waited for separately from the entry's disappearance.
    ASSERT_TRUE(pump([&] { return !folderBObj->isValid(); }));
    EXPECT_FALSE(folderBObj->asElement());
    EXPECT_TRUE(folderBObj->folderTitle().isEmpty());
}

TEST_F(FolderTree, TheRootReportsItsConnection)
{
    EXPECT_TRUE(rootA->isValid());
    EXPECT_EQ(rootA->messageType(), Folder::NoMessage);
    // Addresses are compared: the tree must use the client's own connection and document, not
    // equal copies.
    EXPECT_EQ(rootA->connection().get(), &clientA->connection());
    EXPECT_EQ(rootA->documentConnection().get(), &clientA->document());
    EXPECT_EQ(rootA->folderName(), QString::fromUtf8(clientA->index()->name()));
    EXPECT_EQ(Brevia::ServerIndexFolder::getFolderConnection(rootA->homeFolder(0)).get(), &clientA->connection());
    // A folder that does not belong to a server index gives null from both look-ups, not an
    // exception.
    auto plain = std::make_shared<PlainFolder>(nullptr, "plain");
    EXPECT_FALSE(Brevia::ServerIndexFolder::getFolderConnection(plain));
    EXPECT_FALSE(Brevia::ServerIndexRootFolder::findRoot(plain));
}

} // namespace
