// Copies and moves by export and import: copies into the source's own folder, refused copies, and the
// failures in the middle of a copy or a move across connections, after which nothing reported as done is
// missing and no temporary directory of an export is left behind.
#include "FolderMoveFixture.h"

#include "folders/GoneFolderError.h"
#include "folders/ServerIndexFolder.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "core/DocumentState.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using Brevia::Folder;
using FolderTest::shape;

// The exports write below a temporary folder of the test's own, so that what they leave can be counted.
class FolderCopy : public FolderTest::FolderMove
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        m_previousTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        FolderMove::SetUp();
    }
    // Once the clients are gone nothing can hold an export's directory any more.
    void TearDown() override
    {
        FolderMove::TearDown();
        EXPECT_EQ(exportDirectories(), 0) << "temporary directories of exports are left";
        qputenv("TMPDIR", m_previousTemp);
    }

    int exportDirectories() const
    {
        return QDir(m_temp.path()).entryList({QStringLiteral("brevia-copy-*")}, QDir::AllEntries | QDir::Hidden).size();
    }
    // The directories of finished copies go while the clients run on.
    bool noExportDirectoriesLeft()
    {
        return pump([&] { return exportDirectories() == 0; });
    }

    // The kinds and names of the server's children of a folder node: "c:Name" per canvas entry by its
    // stored canvas, "f:" per folder.
    QStringList serverChildren(const std::shared_ptr<Korrin::ServerNode>& folder)
    {
        QStringList list;
        for (const auto& [name, child] : folder->children()) {
            if (child->type == "server_index_folder")
                list << "f:" + child->stringAttribute("folder-name").value_or(QString());
            else
                list << "c:" + child->stringAttribute("canvas-id").value_or(QString());
        }
        list.sort();
        return list;
    }

    static Folder::PasswordRequestCallback answerWith(Folder::PasswordResponseType answer, const QString& password)
    {
        return [answer, password](const QList<std::shared_ptr<Korrin::DocumentInfo>>& infos,
                                  const Folder::PasswordResponder& respond) {
            for (const auto& info : infos)
                respond(info, answer, password, Korrin::MainPassword);
        };
    }

private:
    QTemporaryDir m_temp;
    QByteArray m_previousTemp;
};

TEST_F(FolderCopy, CopiesIntoTheirOwnFolderTakeCopyNames)
{
    addCanvas(src, QStringLiteral("Plan"));
    const auto work = addFolder(src, "f-work", QStringLiteral("Work"));
    addCanvas(work, QStringLiteral("Doc"));
    const auto source = srcA();

    auto kept = source->copyTo(source, entriesOf({"Plan"}), nullptr, Folder::KeepBoth);
    ASSERT_EQ(outcome(kept), "");
    EXPECT_TRUE(titles(source).contains("c:Plan copy")) << "done only once the copy is in the index";
    auto skipped = source->copyTo(source, entriesOf({"Plan"}), nullptr, Folder::Skip);
    EXPECT_EQ(outcome(skipped), "");
    auto cancelled = source->copyTo(source, entriesOf({"Plan"}), nullptr, Folder::Cancel);
    EXPECT_EQ(outcome(cancelled), "Operation cancelled");
    // The only namesake is the canvas itself: it is not deleted by its own copy.
    auto replaced = source->copyTo(source, entriesOf({"Plan"}), nullptr, Folder::Replace);
    EXPECT_EQ(outcome(replaced), "");
    auto folder = source->copyTo(source, entriesOf({"Work"}), nullptr, Folder::KeepBoth);
    EXPECT_EQ(outcome(folder), "");
    expectBoth("c:Plan,c:Plan copy,c:Plan copy 2,f:Work copy{c:Doc},f:Work{c:Doc}", "");
    EXPECT_TRUE(noExportDirectoriesLeft());
}

TEST_F(FolderCopy, AFolderIsNotCopiedIntoItselfAndNothingElseStarts)
{
    addCanvas(src, QStringLiteral("Alpha"));
    const auto work = addFolder(src, "f-work", QStringLiteral("Work"));
    addFolder(work, "f-inner", QStringLiteral("Inner"));
    const QString text =
        "For the moment it's prohibited to copy a folder into itself. This behaviour may be changed later.";
    auto intoItself = srcA()->copyTo(folderA("f-work"), entriesOf({"Alpha", "Work"}), nullptr, Folder::KeepBoth);
    EXPECT_EQ(outcome(intoItself), text);
    auto intoChild = srcA()->copyTo(folderA("f-inner"), entriesOf({"Alpha", "Work"}), nullptr, Folder::KeepBoth);
    EXPECT_EQ(outcome(intoChild), text);
    auto empty = srcA()->copyTo(dstA(), {}, nullptr, Folder::Cancel);
    EXPECT_EQ(outcome(empty), "");
    clientA->settle();
    EXPECT_EQ(shape(srcB()), "c:Alpha,f:Work{f:Inner{}}");
    EXPECT_EQ(shape(dstB()), "");
}

// Five canvases, the third of which fails: that step's failure is the result, and every other canvas is
// copied. The third is protected and its password is missing or refused, or the server refuses to delete
// its protected namesake for want of that one's password: the copy then stays under its interim name and
// the namesake stays too.
TEST_F(FolderCopy, AFailedStepFailsTheCopyAndTheOthersArrive)
{
    struct Case
    {
        bool protectedSource;
        bool protectedNamesake;
        Folder::PasswordRequestCallback request;
        Folder::ConflictResolutionStrategy strategy;
        QString failure; // "*": any failure
        QString target;
    };
    const QString others = "c:A,c:B,c:D,c:E";
    const Case cases[] = {
        {true, false, nullptr, Folder::KeepBoth, "No password callback for password protected operation", others},
        {true, false, answerWith(Folder::PasswordResponseType(1), {}), Folder::KeepBoth, "No password was given",
         others},
        {false, true, nullptr, Folder::Replace, "*", "c:A,c:B,c:C copy,c:D,c:E,c:c"},
        {true, false, answerWith(Folder::PasswordGiven, "pw-c"), Folder::KeepBoth, "", "c:A,c:B,c:C,c:D,c:E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        freshFolders();
        std::shared_ptr<Korrin::ServerNode> third;
        for (const char* title : {"A", "B", "C", "D", "E"}) {
            auto entry = addCanvas(src, QString::fromUtf8(title));
            if (QByteArray(title) == "C")
                third = entry;
        }
        if (c.protectedSource)
            protect(third, QStringLiteral("pw-c"));
        if (c.protectedNamesake)
            protect(addCanvas(dst, QStringLiteral("c")), QStringLiteral("pw-namesake"));
        auto copied = srcA()->copyTo(dstA(), entriesOf({"A", "B", "C", "D", "E"}), c.request, c.strategy);
        const QString failure = outcome(copied);
        if (c.failure == "*")
            EXPECT_NE(failure, "");
        else
            EXPECT_EQ(failure, c.failure);
        expectBoth("c:A,c:B,c:C,c:D,c:E", c.target);
        EXPECT_TRUE(noExportDirectoriesLeft());
    }
}

TEST_F(FolderCopy, ALostConnectionFailsTheCopy)
{
    for (const char* title : {"A", "B", "C", "D", "E"})
        addCanvas(src, QString::fromUtf8(title));
    auto copied = srcA()->copyTo(dstB(), entriesOf({"A", "B", "C", "D", "E"}), nullptr, Folder::KeepBoth);
    // The exports are under way on A; B, which imports, goes.
    clientB->connection().close();
    ASSERT_TRUE(pump([&] { return copied.isReady(); })) << "a copy whose connection went must end";
    EXPECT_TRUE(copied.hasException());
    clientA->settle();
    EXPECT_EQ(shape(srcA()), "c:A,c:B,c:C,c:D,c:E");
}

TEST_F(FolderCopy, ATargetFolderGoneDuringTheExportFailsWithGoneFolderError)
{
    addCanvas(src, QStringLiteral("Plan"));
    auto copied = srcA()->copyTo(dstA(), entriesOf({"Plan"}), nullptr, Folder::KeepBoth);
    auto moved = srcA()->moveTo(dstB(), entriesOf({"Plan"}), nullptr, Folder::KeepBoth);
    server.remove(dst);
    ASSERT_TRUE(pump([&] { return copied.isReady() && moved.isReady(); }));
    ASSERT_TRUE(copied.hasException());
    EXPECT_TRUE(copied.result().exception().is_compatible_with<Brevia::GoneFolderError>()) << qPrintable(failureText(copied.result()));
    ASSERT_TRUE(moved.hasException());
    EXPECT_TRUE(moved.result().exception().is_compatible_with<Brevia::GoneFolderError>()) << qPrintable(failureText(moved.result()));
    clientB->settle();
    EXPECT_EQ(shape(srcB()), "c:Plan") << "the source of a failed move stays";
    EXPECT_TRUE(noExportDirectoriesLeft());
}

// A canvas that the connection does not list cannot be exported: the folder's copy fails, and the move
// deletes from the source only the canvas that arrived. The server lists every stored document a user
// may see once it checks permissions again (as after setOwner), so the canvas's document is made one
// the server lists to no one.
TEST_F(FolderCopy, AFolderMoveWithAnUnlistedCanvasDeletesOnlyWhatArrived)
{
    const auto work = addFolder(src, "f-work", QStringLiteral("Work"));
    addCanvas(work, QStringLiteral("Listed"));
    const auto unlisted = server.addCanvas(work, QStringLiteral("Unlisted"), false);
    ASSERT_TRUE(unlisted);
    const auto unlistedDocument =
        server.server().documents()->findDocumentById(IndexTest::IndexServer::canvasIdOf(*unlisted));
    ASSERT_TRUE(unlistedDocument);
    unlistedDocument->setDocumentState(Korrin::Invalidated);
    server.setOwner(unlisted, alice.id);
    const QByteArray unlistedId = IndexTest::IndexServer::canvasIdOf(*unlisted);
    ASSERT_TRUE(pump([&] {
        auto* folder = clientA->index()->findByFolderId("f-work");
        if (!folder)
            return false;
        int canvases = 0;
        for (Ostrel::Attribute* child : folder->attributes())
            canvases += dynamic_cast<Quillon::CanvasDocument*>(child) ? 1 : 0;
        return canvases == 2;
    }));

    auto copied = srcA()->copyTo(dstA(), entriesOf({"Work"}), nullptr, Folder::KeepBoth);
    EXPECT_EQ(outcome(copied), "Some operations failed");
    auto moved = srcA()->moveTo(dstB(), entriesOf({"Work"}), nullptr, Folder::KeepBoth);
    EXPECT_EQ(outcome(moved), "Some operations failed");
    EXPECT_FALSE(clientA->connection().documents()->findDocumentInfoById(unlistedId)) << "the canvas was listed after all";
    EXPECT_TRUE(pump([&] { return shape(dstB()) == "f:Work (1){c:Listed},f:Work{c:Listed}"; })) << qPrintable(shape(dstB()));
    const QStringList left{"c:" + QString::fromUtf8(unlistedId)};
    EXPECT_TRUE(pump([&] { return serverChildren(work) == left; })) << qPrintable(serverChildren(work).join(','));
}

} // namespace
