// Create, rename, trash and delete through the folder tree of one client, checked in both clients' trees,
// and the canvas passwords those steps gather.
#include "FolderFixture.h"

#include "folders/CopyState.h"
#include "folders/ServerIndexFolder.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

#include "client/DocumentInfo.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"

#include "varnet/CollectErrors.h"

namespace {

using Brevia::Folder;
using Brevia::ServerIndexFolder;

using FolderEdit = FolderTest::FolderFixture;

// A new subfolder's title is trimmed and then compared without case against the folders already
// there. " Work " becomes "Work", which meets the existing "work", so the new folder is called
// "Work (1)" and keeps the typed capitals.
TEST_F(FolderEdit, CreateSubfolderTakesAFreeNumberedName)
{
    addFolder(home, "f-work", QStringLiteral("work"));
    const auto homeA = rootA->homeFolder(0);
    auto created = homeA->createSubfolder(QStringLiteral(" Work "));
    ASSERT_EQ(outcome(created), "");
    // The home folder is fetched anew from client B's tree on every turn of the pump, so the
    // condition sees whatever B's replica holds by then.
    ASSERT_TRUE(pump([&] { return titles(rootB->homeFolder(0)).contains("f:Work (1)"); }));
    EXPECT_TRUE(titles(homeA).contains("f:Work (1)"));
    // An empty title is accepted and gets a default one. This step checks only that exactly one
    // entry is added in both trees; the default itself is checked in the next test.
    const int before = titles(homeA).size();
    auto empty = homeA->createSubfolder(QString());
    ASSERT_EQ(outcome(empty), "");
    ASSERT_TRUE(pump([&] { return titles(rootB->homeFolder(0)).size() == before + 1; }));
    EXPECT_EQ(titles(homeA).size(), before + 1);
}

// Nothing is created by these calls: they only work out names against the entries present. They
// can be asked about an index node or about the folder of a client's tree, and both ways are used
// here.
TEST_F(FolderEdit, FreeNamesInAFolderNodeAreTrimmedDefaultedAndReservedPerOperation)
{
    addFolder(home, "f-new", QStringLiteral("New folder"));
    addCanvas(home, QStringLiteral("Plan"));
    const auto homeA = std::dynamic_pointer_cast<ServerIndexFolder>(rootA->homeFolder(0));
    ASSERT_TRUE(homeA && homeA->node());
    const Quillon::ServerIndexFolder& node = *homeA->node();
    EXPECT_EQ(ServerIndexFolder::makeUniqueName(node, Folder::Entry::FolderEntry, "  Fresh ", Folder::NumberedName, nullptr),
              "Fresh");
    // An empty name falls back to the default for the entry type. "New folder" is taken by f-new,
    // so a number is added, while the canvas default below is free and stays as it is.
    EXPECT_EQ(ServerIndexFolder::makeUniqueName(node, Folder::Entry::FolderEntry, "", Folder::NumberedName, nullptr),
              "New folder (1)");
    EXPECT_EQ(ServerIndexFolder::makeUniqueName(node, Folder::Entry::CanvasEntry, "", Folder::NumberedName, nullptr),
              "New canvas");
    // A canvas and a folder may share a name.
    EXPECT_EQ(ServerIndexFolder::makeUniqueName(node, Folder::Entry::FolderEntry, "plan", Folder::CopyName, nullptr),
              "plan");
    // The check trims and ignores case as well, so " PLAN" counts as the existing canvas "Plan".
    // The next line asks for a folder instead, and there the same title is free.
    EXPECT_FALSE(ServerIndexFolder::isUniqueName(node, Folder::Entry::CanvasEntry, " PLAN"));
    EXPECT_TRUE(ServerIndexFolder::isUniqueName(homeA, Folder::Entry::FolderEntry, "Plan"));

    // Neither of the two calls adds a canvas, so the index alone would give "Plan copy" twice. The
    // state shared by both remembers the first answer, which pushes the second to "Plan copy 2".
    // One operation that names several entries must therefore pass the same state throughout.
    auto state = std::make_shared<Brevia::CopyState>();
    EXPECT_EQ(ServerIndexFolder::makeUniqueName(homeA, Folder::Entry::CanvasEntry, "Plan", Folder::CopyName, state),
              "Plan copy");
    EXPECT_EQ(ServerIndexFolder::makeUniqueName(homeA, Folder::Entry::CanvasEntry, "Plan", Folder::CopyName, state),
              "Plan copy 2");
    // Reserved names are looked up without case too: "Plan copy" was reserved, and "plan copy"
    // finds it.
    EXPECT_TRUE(state->isNameReserved("plan copy"));
}

TEST_F(FolderEdit, RenamesReachBothClientsAndRefuseUnknownEntries)
{
    addFolder(home, "f-work", QStringLiteral("Work"));
    const auto canvas = addCanvas(home, QStringLiteral("Plan"));
    const auto homeA = rootA->homeFolder(0);
    // Entries are addressed by id and not by title: a folder by its folder id, a canvas by the
    // name of its index node. Neither entry is protected, so no password request is needed and
    // null will do.
    auto folderRename = homeA->changeTitle("f-work", QStringLiteral("Play"), nullptr);
    EXPECT_EQ(outcome(folderRename), "");
    auto canvasRename = homeA->changeTitle(QString::fromUtf8(canvas->name), QStringLiteral("Board"), nullptr);
    EXPECT_EQ(outcome(canvasRename), "");
    ASSERT_TRUE(pump([&] {
        const QStringList b = titles(rootB->homeFolder(0));
        return b.contains("f:Play") && b.contains("c:Board");
    }));
    EXPECT_TRUE(titles(homeA).contains("c:Board"));
    // An id that matches no entry is reported through the future like any other failure, so
    // callers have to look at the result.
    auto unknown = homeA->changeTitle("no-such-entry", "x", nullptr);
    EXPECT_EQ(outcome(unknown), "Entry not found");
}

TEST_F(FolderEdit, EraseMovesToTheTrashDeletesForGoodAndDeletesInsideTheTrash)
{
    addFolder(home, "f-old", QStringLiteral("Old"));
    const auto canvas = addCanvas(home, QStringLiteral("Plan"));
    const QString canvasEntry = QString::fromUtf8(canvas->name);
    const auto homeA = rootA->homeFolder(0);
    const auto trashB = rootB->trashFolder();
    ASSERT_TRUE(trashB);

    auto trashed = homeA->eraseEntryRecursively("f-old", Folder::MoveToTrash, nullptr);
    EXPECT_EQ(outcome(trashed), "");
    // A move shows at two ends, and the two clients learn of it separately. The wait therefore
    // covers both the arrival in B's trash and the departure from A's home folder.
    ASSERT_TRUE(pump([&] { return titles(trashB).contains("f:Old") && !homeA->entry("f-old"); }));

    auto deleted = homeA->eraseEntryRecursively(canvasEntry, Folder::DeletePermanently, nullptr);
    EXPECT_EQ(outcome(deleted), "");
    ASSERT_TRUE(pump([&] { return !rootB->homeFolder(0)->entry(canvasEntry) && !homeA->entry(canvasEntry); }));
    // The canvas has left both home folders by now, so finding it in the trash would mean that it
    // had been moved there and not deleted.
    EXPECT_FALSE(titles(trashB).contains("c:Plan"));

    // Inside the trash every erase is permanent.
    const auto trashA = rootA->trashFolder();
    auto purged = trashA->eraseEntryRecursively("f-old", Folder::MoveToTrash, nullptr);
    EXPECT_EQ(outcome(purged), "");
    ASSERT_TRUE(pump([&] { return !trashB->entry("f-old"); }));
    // The search goes through B's tree and not just its trash, which rules out that the folder was
    // merely put back somewhere else.
    EXPECT_FALSE(rootB->findSubfolder("f-old"));

    auto missing = homeA->eraseEntryRecursively("abc", Folder::DeletePermanently, nullptr);
    EXPECT_EQ(outcome(missing), "abc not found");
}

// Deleting a folder needs the passwords of the protected canvases in it. The folder holds two
// canvases with different passwords and an open one, so the test can tell which canvases are asked
// about.
TEST_F(FolderEdit, AProtectedCanvasIsErasedOnlyWithItsPassword)
{
    const auto folder = addFolder(home, "f-safe", QStringLiteral("Safe"));
    const auto locked = addCanvas(folder, QStringLiteral("Locked"));
    const auto known = addCanvas(folder, QStringLiteral("Known"));
    addCanvas(folder, QStringLiteral("Open"));
    protect(locked, QStringLiteral("pw-locked"));
    protect(known, QStringLiteral("pw-known"));
    const QByteArray lockedId = IndexTest::IndexServer::canvasIdOf(*locked);
    const QByteArray knownId = IndexTest::IndexServer::canvasIdOf(*known);
    const auto homeA = rootA->homeFolder(0);
    Korrin::Element* safeNode = homeA->subfolder("f-safe", false)->asElement();

    // The state knows one password: the request lists only the other, once, however often it is answered.
    auto state = std::make_shared<Brevia::CopyState>();
    // Passwords are kept by document id, so a known one is found wherever the canvas lies in the
    // folder.
    state->addPassword(knownId, QStringLiteral("pw-known"));
    int requests = 0;
    Folder::PasswordResponder responder;
    QList<std::shared_ptr<Korrin::DocumentInfo>> asked;
    // The request callback only stores the list and the responder and returns without answering.
    // This shows that the future stays open until an answer comes, which may be long after the
    // callback has ended.
    auto collected = ServerIndexFolder::collectPasswords(
        safeNode,
        [&](const QList<std::shared_ptr<Korrin::DocumentInfo>>& infos, const Folder::PasswordResponder& respond) {
            ++requests;
            asked = infos;
            responder = respond;
        },
        state);
    ASSERT_EQ(requests, 1);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front()->documentId(), lockedId);
    EXPECT_FALSE(collected.isReady());
    responder(asked.front(), Folder::PasswordGiven, QStringLiteral("pw-locked"), Korrin::MainPassword);
    // The answer completes the future within the responder call itself; no client has to be pumped
    // in between.
    ASSERT_TRUE(collected.isReady());
    const auto passwords = collected.value();
    // The result joins both sources: the password just given and the one the state held from the
    // start. The new answer is also written back into the state.
    EXPECT_EQ(passwords.value(lockedId), "pw-locked");
    EXPECT_EQ(passwords.value(knownId), "pw-known");
    EXPECT_EQ(state->password(lockedId), "pw-locked");

    // A refusal fails the erase before anything changes.
    const auto refuse = [](const QList<std::shared_ptr<Korrin::DocumentInfo>>& infos,
                           const Folder::PasswordResponder& respond) {
        respond(infos.front(), Folder::PasswordResponseType(1), QString(), Korrin::MainPassword);
    };
    auto refused = homeA->eraseEntryRecursively("f-safe", Folder::DeletePermanently, refuse);
    EXPECT_EQ(outcome(refused), "No password given");
    // Success here means that nothing happens, so there is no condition to pump for; client B is
    // settled before its tree is checked.
    clientB->settle();
    EXPECT_TRUE(rootB->homeFolder(0)->entry("f-safe"));

    // Without a password request the server decides, and refuses.
    auto unasked = homeA->eraseEntryRecursively("f-safe", Folder::DeletePermanently, nullptr);
    // Only the fact of a failure is checked, since the wording is the server's.
    EXPECT_NE(outcome(unasked), "");
    clientB->settle();
    EXPECT_TRUE(rootB->homeFolder(0)->entry("f-safe"));

    const auto answer = [](const QList<std::shared_ptr<Korrin::DocumentInfo>>& infos,
                           const Folder::PasswordResponder& respond) {
        // Each listed canvas gets an answer of its own, picked by document name, so the order of
        // the list does not matter.
        for (const auto& info : infos) {
            const QString password = info->documentName() == "Locked" ? "pw-locked" : "pw-known";
            respond(info, Folder::PasswordGiven, password, Korrin::MainPassword);
        }
    };
    auto erased = homeA->eraseEntryRecursively("f-safe", Folder::DeletePermanently, answer);
    EXPECT_EQ(outcome(erased), "");
    ASSERT_TRUE(pump([&] { return !rootB->homeFolder(0)->entry("f-safe"); }));
}

TEST_F(FolderEdit, RenamingAProtectedCanvasNeedsItsPassword)
{
    const auto locked = addCanvas(home, QStringLiteral("Locked"));
    protect(locked, QStringLiteral("pw"));
    const QString id = QString::fromUtf8(locked->name);
    const auto homeA = rootA->homeFolder(0);

    // A rename without a password request fails with the same text as a refused request, whereas
    // the erase above is passed on to the server in that case.
    auto unasked = homeA->changeTitle(id, QStringLiteral("Renamed"), nullptr);
    EXPECT_EQ(outcome(unasked), "No password given");
    const auto refuse = [](const QList<std::shared_ptr<Korrin::DocumentInfo>>& infos,
                           const Folder::PasswordResponder& respond) {
        respond(infos.front(), Folder::PasswordResponseType(2), QString(), Korrin::MainPassword);
    };
    auto refused = homeA->changeTitle(id, QStringLiteral("Renamed"), refuse);
    EXPECT_EQ(outcome(refused), "No password given");

    const auto answer = [](const QList<std::shared_ptr<Korrin::DocumentInfo>>& infos,
                           const Folder::PasswordResponder& respond) {
        respond(infos.front(), Folder::PasswordGiven, QStringLiteral("pw"), Korrin::MainPassword);
    };
    auto renamed = homeA->changeTitle(id, QStringLiteral("Renamed"), answer);
    EXPECT_EQ(outcome(renamed), "");
    ASSERT_TRUE(pump([&] { return titles(rootB->homeFolder(0)).contains("c:Renamed"); }));
}

TEST(CollectErrors, JoinsTheFailuresOfSeveralSteps)
{
    // Builds futures that are already complete, one for each text: an empty text stands for a step
    // that succeeded, any other for one that failed with that text. The joined future can
    // therefore be read at once, without pumping.
    const auto run = [](std::vector<QString> texts) {
        std::vector<Futures::Future<Futures::Unit>> futures;
        for (const QString& text : texts) {
            futures.push_back(text.isEmpty() ? Futures::makeFuture()
                                             : Futures::makeFuture<Futures::Unit>(std::runtime_error(text.toStdString())));
        }
        auto joined = Varnet::collectErrors(std::move(futures));
        return FolderTest::FolderFixture::failureText(joined.result());
    };
    EXPECT_EQ(run({}), "");
    EXPECT_EQ(run({"", ""}), "");
    // A single failure keeps its own text. Several are listed in order behind a common prefix, and
    // steps that succeeded leave no trace.
    EXPECT_EQ(run({"x"}), "x");
    EXPECT_EQ(run({"x", "", "y"}), "Operation failed: x, y");
    // Equal texts are listed once, but the prefix stays because two steps failed: {"x", "x"} gives
    // "Operation failed: x", while {"x"} alone gives "x".
    EXPECT_EQ(run({"x", "x"}), "Operation failed: x");
}

} // namespace
