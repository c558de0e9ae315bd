// Moves and copies, on one connection and across two, and the conflict count before them: each case is
// checked against the index as both clients' trees show it afterwards.
#include "FolderMoveFixture.h"

#include "folders/ServerIndexFolder.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

#include "client/DocumentInfo.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"

#include <QStringList>

#include <string>

namespace {

using Brevia::Folder;
using Brevia::ServerIndexFolder;
using FolderTest::FolderMove;
using FolderTest::shape;

// The count looks at canvases only. Folders with equal names are not conflicts themselves but are
// entered, and the canvases inside them are compared in turn.
TEST_F(FolderMove, ConflictsAreCountedThroughEquallyNamedFolders)
{
    canvases();
    nested();
    const auto source = srcA();
    const auto target = dstA();
    const auto count = [&](const QStringList& titles) {
        auto future = ServerIndexFolder::detectMoveOrCopyConflicts(source, target, entriesOf(titles));
        EXPECT_TRUE(future.isReady()) << "server-index folders answer at once";
        return future.value();
    };
    EXPECT_EQ(count({}), 0u);
    EXPECT_EQ(count({"Alpha", "Zed"}), 0u);
    // "Plan" meets " plan" in the target, as titles are compared trimmed and without case.
    EXPECT_EQ(count({"Plan"}), 1u);
    EXPECT_EQ(count({"Work"}), 1u) << "Doc against doc; Inner against inner holds nothing alike";
    // One conflict comes from Plan and one from Doc inside Work; Alpha and Zed find no namesake,
    // which makes 2.
    EXPECT_EQ(count({"Alpha", "Plan", "Zed", "Work"}), 2u);

    // A moved canvas named like a target folder is no conflict. Titles compare without case, so the canvas
    // is picked by its type: the source's folder "Work" would match "WORK" too.
    addCanvas(src, QStringLiteral("WORK"));
    const auto canvas = Folder::entryByTitle(source, QStringLiteral("WORK"), Folder::Entry::CanvasEntry);
    ASSERT_TRUE(canvas);
    // The target holds a folder "work" but no canvas of that name, so the count is 0.
    auto future = ServerIndexFolder::detectMoveOrCopyConflicts(source, target, {*canvas});
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(future.value(), 0u);
}

// One table over move and copy, on one connection and across the two clients' connections, for both
// layouts: canvases meeting a canvas namesake, and nested folders meeting folder namesakes, under each
// strategy; every result is checked in both clients.
TEST_F(FolderMove, EntriesMeetTheirNamesakesByStrategy)
{
    enum Operation { Move, Copy };
    enum Road { SameConnection, OtherConnection };
    // One row of the table. The source and target are the expected shapes after the operation, and
    // the failure is its expected error text, empty for success.
    struct Case
    {
        Operation operation;
        Road road;
        bool nestedFolders; // else the flat canvases
        Folder::ConflictResolutionStrategy strategy;
        QString source;
        QString target;
        QString failure;
    };
    // This is the untouched source of the flat layout. It also serves as the target after Replace,
    // where "Plan" has taken the place of " plan".
    const QString flat = "c:Alpha,c:Plan,c:Zed";
    const QString work = "f:Work{c:Doc,f:Inner{c:Deep}}";
    // The 32 rows cover two operations, two roads, two layouts and four strategies. The namesakes
    // differ in spelling, so a shape tells which one survived: "c: plan" is the target's own
    // canvas, "c:Plan" the one that came. In the nested rows only KeepBoth brings Work over as a
    // folder of its own; the other strategies merge it into "work", which keeps its title. A kept
    // canvas is called "Plan (1)" after a move and "Plan copy" after a copy, while a kept folder
    // is "Work (1)" in both cases.
    const Case cases[] = {
        {Move, SameConnection, false, Folder::Skip, "c:Plan", "c: plan,c:Alpha,c:Zed", ""},
        {Move, SameConnection, false, Folder::Cancel, "c:Plan,c:Zed", "c: plan,c:Alpha", "Operation cancelled"},
        {Move, SameConnection, false, Folder::Replace, "", flat, ""},
        {Move, SameConnection, false, Folder::KeepBoth, "", "c: plan,c:Alpha,c:Plan (1),c:Zed", ""},
        // Doc is left behind, so Work stays; Inner is emptied into inner and deleted.
        {Move, SameConnection, true, Folder::Skip, "f:Work{c:Doc}", "f:work{c:doc,f:inner{c:Deep}}", ""},
        {Move, SameConnection, true, Folder::Cancel, "f:Work{c:Doc}", "f:work{c:doc,f:inner{c:Deep}}",
         "Operation cancelled"},
        {Move, SameConnection, true, Folder::Replace, "", "f:work{c:Doc,f:inner{c:Deep}}", ""},
        {Move, SameConnection, true, Folder::KeepBoth, "", "f:Work (1){c:Doc,f:Inner{c:Deep}},f:work{c:doc,f:inner{}}",
         ""},
        // Across connections every canvas moves on its own: a cancelled one does not hold back the next.
        {Move, OtherConnection, false, Folder::Skip, "c:Plan", "c: plan,c:Alpha,c:Zed", ""},
        {Move, OtherConnection, false, Folder::Cancel, "c:Plan", "c: plan,c:Alpha,c:Zed", "Operation cancelled"},
        {Move, OtherConnection, false, Folder::Replace, "", flat, ""},
        {Move, OtherConnection, false, Folder::KeepBoth, "", "c: plan,c:Alpha,c:Plan (1),c:Zed", ""},
        {Move, OtherConnection, true, Folder::Skip, "f:Work{c:Doc}", "f:work{c:doc,f:inner{c:Deep}}", ""},
        {Move, OtherConnection, true, Folder::Cancel, "f:Work{c:Doc}", "f:work{c:doc,f:inner{c:Deep}}",
         "Operation cancelled"},
        {Move, OtherConnection, true, Folder::Replace, "", "f:work{c:Doc,f:inner{c:Deep}}", ""},
        // A folder moved across connections beside its namesake takes a numbered name.
        {Move, OtherConnection, true, Folder::KeepBoth, "", "f:Work (1){c:Doc,f:Inner{c:Deep}},f:work{c:doc,f:inner{}}", ""},
        // A copy leaves the source as it was.
        {Copy, SameConnection, false, Folder::Skip, flat, "c: plan,c:Alpha,c:Zed", ""},
        {Copy, SameConnection, false, Folder::Cancel, flat, "c: plan,c:Alpha,c:Zed", "Operation cancelled"},
        {Copy, SameConnection, false, Folder::Replace, flat, flat, ""},
        {Copy, SameConnection, false, Folder::KeepBoth, flat, "c: plan,c:Alpha,c:Plan copy,c:Zed", ""},
        {Copy, SameConnection, true, Folder::Skip, work, "f:work{c:doc,f:inner{c:Deep}}", ""},
        {Copy, SameConnection, true, Folder::Cancel, work, "f:work{c:doc,f:inner{c:Deep}}", "Operation cancelled"},
        {Copy, SameConnection, true, Folder::Replace, work, "f:work{c:Doc,f:inner{c:Deep}}", ""},
        {Copy, SameConnection, true, Folder::KeepBoth, work, "f:Work (1){c:Doc,f:Inner{c:Deep}},f:work{c:doc,f:inner{}}", ""},
        {Copy, OtherConnection, false, Folder::Skip, flat, "c: plan,c:Alpha,c:Zed", ""},
        {Copy, OtherConnection, false, Folder::Cancel, flat, "c: plan,c:Alpha,c:Zed", "Operation cancelled"},
        {Copy, OtherConnection, false, Folder::Replace, flat, flat, ""},
        {Copy, OtherConnection, false, Folder::KeepBoth, flat, "c: plan,c:Alpha,c:Plan copy,c:Zed", ""},
        {Copy, OtherConnection, true, Folder::Skip, work, "f:work{c:doc,f:inner{c:Deep}}", ""},
        {Copy, OtherConnection, true, Folder::Cancel, work, "f:work{c:doc,f:inner{c:Deep}}", "Operation cancelled"},
        {Copy, OtherConnection, true, Folder::Replace, work, "f:work{c:Doc,f:inner{c:Deep}}", ""},
        {Copy, OtherConnection, true, Folder::KeepBoth, work, "f:Work (1){c:Doc,f:Inner{c:Deep}},f:work{c:doc,f:inner{}}", ""},
    };
    for (const Case& c : cases) {
        // The rows share one test body, so each failure has to name the row it came from.
        SCOPED_TRACE(std::string(c.operation == Move ? "move" : "copy") +
                     (c.road == SameConnection ? " on one connection" : " across connections") +
                     (c.nestedFolders ? ", nested folders" : ", canvases") + ", strategy " +
                     std::to_string(int(c.strategy)));
        // The folders of earlier rows stay in the home folder. The round number in ids and titles
        // keeps them apart from the new pair.
        freshFolders();
        if (c.nestedFolders)
            nested();
        else
            canvases();
        // The order matters for the cancelled move on one connection: Alpha comes before the
        // conflict and is moved, Plan meets " plan", and Zed after it stays in the source.
        const auto entries = c.nestedFolders ? entriesOf({"Work"}) : entriesOf({"Alpha", "Plan", "Zed"});
        // Both choices are the same folder on the server. Taken from client B's tree it belongs to
        // the other connection, which is what sends the operation across.
        const auto target = c.road == SameConnection ? dstA() : dstB();
        // No canvas in the layouts is protected, so no password request is passed.
        auto done = c.operation == Move ? srcA()->moveTo(target, entries, nullptr, c.strategy)
                                        : srcA()->copyTo(target, entries, nullptr, c.strategy);
        // A cancelled operation may still have moved or copied entries, so the shapes are checked
        // after a failure as well.
        EXPECT_EQ(outcome(done), c.failure);
        expectBoth(c.source, c.target);
    }
}

// Every entry is checked before the first one is moved. The lists with a bad entry put the valid
// Alpha first, so moving entry by entry with a check for each would show up as a missing Alpha.
TEST_F(FolderMove, BadEntriesAreRefusedBeforeAnythingMoves)
{
    const auto work = addFolder(src, "f-work", QStringLiteral("Work"));
    addFolder(work, "f-inner", QStringLiteral("Inner"));
    addCanvas(src, QStringLiteral("Alpha"));
    const auto source = srcA();
    const QString before = shape(source);

    auto same = source->moveTo(source, entriesOf({"Alpha"}), nullptr, Folder::KeepBoth);
    EXPECT_EQ(outcome(same), "Trying to move items inside the same folder");
    auto intoItself = source->moveTo(folderA("f-work"), entriesOf({"Alpha", "Work"}), nullptr, Folder::KeepBoth);
    EXPECT_EQ(outcome(intoItself), "Trying to move folder into itself");
    // Inner lies inside Work, so the move would put a folder below its own child. The target's
    // ancestors count here, not just the target itself.
    auto intoChild = source->moveTo(folderA("f-inner"), entriesOf({"Alpha", "Work"}), nullptr, Folder::KeepBoth);
    EXPECT_EQ(outcome(intoChild), "Trying to move parent folder into the child folder");
    // The entries come from the source, but the move is called on the target folder, which does
    // not hold them. The rest of the message depends on the element, so only its start is
    // compared.
    auto foreign = dstA()->moveTo(folderA("f-inner"), entriesOf({"Alpha"}), nullptr, Folder::KeepBoth);
    EXPECT_TRUE(outcome(foreign).startsWith("Wrong host for the element "));
    // An empty list is no error: it succeeds and changes nothing, even with the Cancel strategy.
    auto empty = source->moveTo(dstA(), {}, nullptr, Folder::Cancel);
    EXPECT_EQ(outcome(empty), "");
    clientA->settle();
    EXPECT_EQ(shape(srcA()), before);
    EXPECT_EQ(shape(srcB()), before);
}

TEST_F(FolderMove, IntoTheTrashNothingIsMergedOrRenamed)
{
    nested();
    addCanvas(src, QStringLiteral("Plan"));
    const auto trash = rootA->trashFolder();
    ASSERT_TRUE(trash);
    // Skip would leave a canvas behind if it met a namesake, which makes it the strategy that
    // shows whether the trash looks for conflicts at all.
    auto first = srcA()->moveTo(trash, entriesOf({"Plan", "Work"}), nullptr, Folder::Skip);
    EXPECT_EQ(outcome(first), "");
    // The first Plan has to be gone before another is added, because entriesOf picks entries by
    // title and could not tell the two apart.
    ASSERT_TRUE(pump([&] { return shape(srcB()).isEmpty(); }));
    addCanvas(src, QStringLiteral("Plan"));
    auto second = srcA()->moveTo(trash, entriesOf({"Plan"}), nullptr, Folder::Skip);
    EXPECT_EQ(outcome(second), "");
    // In an ordinary folder the second Plan would have been skipped; in the trash both lie side by
    // side.
    ASSERT_TRUE(pump([&] { return shape(rootB->trashFolder()).count("c:Plan") == 2; }));
}

TEST_F(FolderMove, ARefusedMoveMovesNothing)
{
    addCanvas(src, QStringLiteral("Alpha"));
    // Filed by the server's admin: the user may not move it.
    const auto foreign = server.addCanvas(src, QStringLiteral("Foreign"));
    ASSERT_TRUE(foreign);
    const QByteArray foreignId = IndexTest::IndexServer::canvasIdOf(*foreign);
    ASSERT_TRUE(pump([&] { return titles(srcA()).contains("c:Foreign"); }));
    addCanvas(src, QStringLiteral("Zed"));
    // The foreign canvas stands between two that the user may move. Alpha staying in the source
    // shows that the refusal covers the whole request and not just the entries from Foreign on.
    auto moved = srcA()->moveTo(dstA(), entriesOf({"Alpha", "Foreign", "Zed"}), nullptr,
                                          Folder::KeepBoth);
    EXPECT_EQ(outcome(moved), "Permission denied");
    clientA->settle();
    clientB->settle();
    EXPECT_EQ(shape(srcA()), "c:Alpha,c:Foreign,c:Zed");
    EXPECT_EQ(shape(dstB()), "");
}

// Replacing a canvas deletes it, so a protected namesake in the target needs its password even
// though the moved canvas has none.
TEST_F(FolderMove, AProtectedNamesakeWithoutItsPasswordIsNotReplaced)
{
    addCanvas(src, QStringLiteral("Plan"));
    const auto namesake = addCanvas(dst, QStringLiteral("Plan"));
    const QByteArray id = IndexTest::IndexServer::canvasIdOf(*namesake);
    server.server().documents()->findDocumentById(id)->passwords().main.setPassword(QStringLiteral("pw"));
    server.list(*namesake);
    // Client A carries out the move, so it is enough that A's index shows the namesake as
    // protected.
    ASSERT_TRUE(pump([&] {
        auto* canvas = clientA->index()->findByCanvasId(id);
        return canvas && canvas->hasMainPassword.value();
    }));
    auto moved = srcA()->moveTo(dstA(), entriesOf({"Plan"}), nullptr, Folder::Replace);
    EXPECT_NE(outcome(moved), "");
    clientA->settle();
    clientB->settle();
    EXPECT_EQ(shape(srcB()), "c:Plan");
    EXPECT_EQ(shape(dstB()), "c:Plan") << "the namesake stays when its successor could not come";
    // Both canvases are titled "Plan", so the shape alone cannot tell which one is there. The
    // lookup by the namesake's own id proves that it is still the old one.
    ASSERT_TRUE(dstB()->entry(QString::fromUtf8(namesake->name)));

    const auto answer = [](const QList<std::shared_ptr<Korrin::DocumentInfo>>& infos,
                           const Folder::PasswordResponder& respond) {
        // The namesake is the only protected canvas involved, so answering the first of the list
        // is enough.
        respond(infos.front(), Folder::PasswordGiven, QStringLiteral("pw"), Korrin::MainPassword);
    };
    auto replaced = srcA()->moveTo(dstA(), entriesOf({"Plan"}), answer, Folder::Replace);
    EXPECT_EQ(outcome(replaced), "");
    expectBoth("", "c:Plan");
    // The shape "c:Plan" is the same as before the replacement; only the missing id shows that the
    // old canvas has gone and the moved one stands in its place.
    EXPECT_FALSE(dstB()->entry(QString::fromUtf8(namesake->name)));
}

} // namespace
