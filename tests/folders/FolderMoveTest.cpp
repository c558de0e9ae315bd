// Moves on one connection and the conflict count before them: each case is checked against the index
// as both clients' trees show it afterwards.
#include "FolderFixture.h"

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

// The folder's contents at every depth, sorted: "c:Doc", "f:inner{c:Deep}".
QString shape(const std::shared_ptr<Folder>& folder)
{
    if (!folder)
        return QStringLiteral("(none)");
    QStringList parts;
    for (const Folder::Entry& entry : folder->cachedEntries()) {
        if (entry.type == Folder::Entry::CanvasEntry)
            parts << "c:" + entry.title;
        else
            parts << "f:" + entry.title + "{" + shape(folder->subfolder(entry.id, false)) + "}";
    }
    parts.sort();
    return parts.join(',');
}

class FolderMove : public FolderTest::FolderFixture
{
protected:
    void SetUp() override
    {
        FolderFixture::SetUp();
        freshFolders();
    }

    // A new pair of source and target folders, with ids of their own, for each case of a table.
    void freshFolders()
    {
        ++round;
        srcId = "f-src-" + QByteArray::number(round);
        dstId = "f-dst-" + QByteArray::number(round);
        src = addFolder(home, srcId, QStringLiteral("Source %1").arg(round));
        dst = addFolder(home, dstId, QStringLiteral("Target %1").arg(round));
    }
    std::shared_ptr<Folder> srcA() { return folderA(srcId); }
    std::shared_ptr<Folder> dstA() { return folderA(dstId); }
    std::shared_ptr<Folder> srcB() { return folderB(srcId); }
    std::shared_ptr<Folder> dstB() { return folderB(dstId); }

    // The entries of the source with these titles, in this order.
    QList<Folder::Entry> entriesOf(const QStringList& wanted)
    {
        QList<Folder::Entry> list;
        for (const QString& title : wanted) {
            const auto entry = Folder::entryByTitle(srcA(), title);
            EXPECT_TRUE(entry) << qPrintable(title);
            if (entry)
                list << *entry;
        }
        return list;
    }

    // Waits until both clients show the expected source and target.
    void expectBoth(const QString& source, const QString& target)
    {
        const bool settled = pump([&] {
            return shape(srcA()) == source && shape(dstA()) == target &&
                   shape(srcB()) == source && shape(dstB()) == target;
        });
        EXPECT_TRUE(settled);
        EXPECT_EQ(shape(srcA()), source);
        EXPECT_EQ(shape(dstA()), target);
        EXPECT_EQ(shape(srcB()), source);
        EXPECT_EQ(shape(dstB()), target);
    }

    // Source: canvases Alpha, Plan, Zed; target: a canvas Plan.
    void canvases()
    {
        for (const char* title : {"Alpha", "Plan", "Zed"})
            addCanvas(src, QString::fromUtf8(title));
        addCanvas(dst, QStringLiteral(" plan"));
    }

    // Source: Work{Doc, Inner{Deep}}; target: work{doc, inner{}}.
    void nested()
    {
        const auto work = addFolder(src, "f-work-" + QByteArray::number(round), QStringLiteral("Work"));
        addCanvas(work, QStringLiteral("Doc"));
        const auto inner = addFolder(work, "f-inner-" + QByteArray::number(round), QStringLiteral("Inner"));
        addCanvas(inner, QStringLiteral("Deep"));
        const auto work2 = addFolder(dst, "f-work2-" + QByteArray::number(round), QStringLiteral("work"));
        addCanvas(work2, QStringLiteral("doc"));
        addFolder(work2, "f-inner2-" + QByteArray::number(round), QStringLiteral("inner"));
    }

    int round = 0;
    QByteArray srcId;
    QByteArray dstId;
    std::shared_ptr<Korrin::ServerNode> src;
    std::shared_ptr<Korrin::ServerNode> dst;
};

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
    EXPECT_EQ(count({"Plan"}), 1u);
    EXPECT_EQ(count({"Work"}), 1u) << "Doc against doc; Inner against inner holds nothing alike";
    EXPECT_EQ(count({"Alpha", "Plan", "Zed", "Work"}), 2u);

    // A moved canvas named like a target folder is no conflict. Titles compare without case, so the canvas
    // is picked by its type: the source's folder "Work" would match "WORK" too.
    addCanvas(src, QStringLiteral("WORK"));
    const auto canvas = Folder::entryByTitle(source, QStringLiteral("WORK"), Folder::Entry::CanvasEntry);
    ASSERT_TRUE(canvas);
    auto future = ServerIndexFolder::detectMoveOrCopyConflicts(source, target, {*canvas});
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(future.value(), 0u);
}

// One table over both layouts: canvases meeting a canvas namesake, and nested folders meeting folder
// namesakes, under each strategy; every result is checked in both clients.
TEST_F(FolderMove, EntriesMeetTheirNamesakesByStrategy)
{
    struct Case
    {
        bool nestedFolders; // else the flat canvases
        QStringList entries;
        Folder::ConflictResolutionStrategy strategy;
        QString source;
        QString target;
        QString failure;
    };
    const QStringList flat{"Alpha", "Plan", "Zed"};
    const QStringList work{"Work"};
    const Case cases[] = {
        {false, flat, Folder::Skip, "c:Plan", "c: plan,c:Alpha,c:Zed", ""},
        {false, flat, Folder::Cancel, "c:Plan,c:Zed", "c: plan,c:Alpha", "Operation cancelled"},
        {false, flat, Folder::Replace, "", "c:Alpha,c:Plan,c:Zed", ""},
        {false, flat, Folder::KeepBoth, "", "c: plan,c:Alpha,c:Plan (1),c:Zed", ""},
        // Doc is left behind, so Work stays; Inner is emptied into inner and deleted.
        {true, work, Folder::Skip, "f:Work{c:Doc}", "f:work{c:doc,f:inner{c:Deep}}", ""},
        {true, work, Folder::Cancel, "f:Work{c:Doc}", "f:work{c:doc,f:inner{c:Deep}}",
         "Operation cancelled"},
        {true, work, Folder::Replace, "", "f:work{c:Doc,f:inner{c:Deep}}", ""},
        {true, work, Folder::KeepBoth, "", "f:Work (1){c:Doc,f:Inner{c:Deep}},f:work{c:doc,f:inner{}}",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.join(',').toStdString() + " strategy " + std::to_string(int(c.strategy)));
        freshFolders();
        if (c.nestedFolders)
            nested();
        else
            canvases();
        auto moved = srcA()->moveTo(dstA(), entriesOf(c.entries), nullptr, c.strategy);
        EXPECT_EQ(outcome(moved), c.failure);
        expectBoth(c.source, c.target);
    }
}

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
    auto intoChild = source->moveTo(folderA("f-inner"), entriesOf({"Alpha", "Work"}), nullptr, Folder::KeepBoth);
    EXPECT_EQ(outcome(intoChild), "Trying to move parent folder into the child folder");
    auto foreign = dstA()->moveTo(folderA("f-inner"), entriesOf({"Alpha"}), nullptr, Folder::KeepBoth);
    EXPECT_TRUE(outcome(foreign).startsWith("Wrong host for the element "));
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
    auto first = srcA()->moveTo(trash, entriesOf({"Plan", "Work"}), nullptr, Folder::Skip);
    EXPECT_EQ(outcome(first), "");
    ASSERT_TRUE(pump([&] { return shape(srcB()).isEmpty(); }));
    addCanvas(src, QStringLiteral("Plan"));
    auto second = srcA()->moveTo(trash, entriesOf({"Plan"}), nullptr, Folder::Skip);
    EXPECT_EQ(outcome(second), "");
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
    auto moved = srcA()->moveTo(dstA(), entriesOf({"Alpha", "Foreign", "Zed"}), nullptr,
                                          Folder::KeepBoth);
    EXPECT_EQ(outcome(moved), "Permission denied");
    clientA->settle();
    clientB->settle();
    EXPECT_EQ(shape(srcA()), "c:Alpha,c:Foreign,c:Zed");
    EXPECT_EQ(shape(dstB()), "");
}

TEST_F(FolderMove, AProtectedNamesakeWithoutItsPasswordIsNotReplaced)
{
    addCanvas(src, QStringLiteral("Plan"));
    const auto namesake = addCanvas(dst, QStringLiteral("Plan"));
    const QByteArray id = IndexTest::IndexServer::canvasIdOf(*namesake);
    server.server().documents()->findDocumentById(id)->passwords().main.setPassword(QStringLiteral("pw"));
    server.list(*namesake);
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
    ASSERT_TRUE(dstB()->entry(QString::fromUtf8(namesake->name)));

    const auto answer = [](const QList<std::shared_ptr<Korrin::DocumentInfo>>& infos,
                           const Folder::PasswordResponder& respond) {
        respond(infos.front(), Folder::PasswordGiven, QStringLiteral("pw"), Korrin::MainPassword);
    };
    auto replaced = srcA()->moveTo(dstA(), entriesOf({"Plan"}), answer, Folder::Replace);
    EXPECT_EQ(outcome(replaced), "");
    expectBoth("", "c:Plan");
    EXPECT_FALSE(dstB()->entry(QString::fromUtf8(namesake->name)));
}

} // namespace
