// The server index as a real client of a real server reads it: home and trash look-ups, the folder and
// canvas indexes, and the typed events, raised once per transaction the server sends.
#include "support/serverindex/IndexServerFixture.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include "client/ClientToServerConnection.h"
#include "client/ClientTransactionEnds.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"

#include "ostrel/EventFlag.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Quillon::CanvasDocument;
using Quillon::ServerIndexFolder;

// Everything the index announced, in order, as "kind:node name[:detail]".
struct EventLog
{
    explicit EventLog(Quillon::ServerIndex& index)
    {
        const Ostrel::EventFlags none;
        // Each look-up runs inside the listener, so the flag records whether the index already
        // knew the folder at the moment of the event. Asking after the pump could not tell that
        // order. A flag keeps the result of the latest event of its kind.
        index.folderAdded.addListener(none, nullptr, [this, &index](ServerIndexFolder* f) {
            add("folderAdded:" + f->name());
            inIndexWhenAdded = index.findByFolderId(f->name()) == f;
        });
        index.folderChanged.addListener(none, nullptr, [this](ServerIndexFolder* f) { add("folderChanged:" + f->name()); });
        // The detail is the name of the folder that was left, not of the new one: moving f-to out
        // of the home of user 12 would log "folderReparented:f-to:12".
        index.folderReparented.addListener(none, nullptr, [this](ServerIndexFolder* f, QByteArray old) {
            add("folderReparented:" + f->name() + ":" + old);
        });
        // The parent may be null, in which case the entry ends in a bare colon. Canvas erasures
        // below follow the same form and write to the same flag.
        index.folderErased.addListener(none, nullptr, [this, &index](ServerIndexFolder* f, ServerIndexFolder* parent) {
            add("folderErased:" + f->name() + ":" + (parent ? parent->name() : QByteArray()));
            inIndexWhenErased = index.findByFolderId(f->name()) == f;
        });
        index.canvasAdded.addListener(none, nullptr, [this](CanvasDocument* c) { add("canvasAdded:" + c->canvasId()); });
        index.canvasChanged.addListener(none, nullptr, [this](CanvasDocument* c) { add("canvasChanged:" + c->canvasId()); });
        index.canvasReparented.addListener(none, nullptr, [this](CanvasDocument* c, QByteArray old) {
            add("canvasReparented:" + c->canvasId() + ":" + old);
        });
        index.canvasErased.addListener(none, nullptr, [this, &index](CanvasDocument* c, ServerIndexFolder* parent) {
            add("canvasErased:" + c->canvasId() + ":" + (parent ? parent->name() : QByteArray()));
            inIndexWhenErased = index.findByCanvasId(c->canvasId()) == c;
        });
    }

    void add(const QByteArray& entry) { entries.push_back(entry); }
    // This looks at the whole log since it was created or last cleared, so waiting on an entry
    // also succeeds if the event came before the wait began.
    bool has(const QByteArray& entry) const { return std::count(entries.begin(), entries.end(), entry) > 0; }
    int count(const QByteArray& entry) const { return int(std::count(entries.begin(), entries.end(), entry)); }

    std::vector<QByteArray> entries;
    bool inIndexWhenAdded = false;
    bool inIndexWhenErased = false;
};

class ServerIndexTree : public ::testing::Test
{
protected:
    // The steps depend on each other: the account gives the token the client connects with, and
    // subscribe() comes before the index is taken. The log is attached last, so what was announced
    // before that point is not in it, and tests see the events of their own changes.
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        alice = server.createUser(QStringLiteral("Alice"));
        home = server.homeFolder(alice.id);
        ASSERT_TRUE(home);
        client = std::make_unique<IndexTest::IndexClient>(server, alice.token);
        ASSERT_TRUE(client->subscribe());
        index = client->index();
        log = std::make_unique<EventLog>(*index);
    }

    IndexTest::IndexServer server;
    IndexTest::Account alice;
    // Changes are made through the server's nodes, such as home, and observed through index, which
    // is the client's copy. The two sides meet only by way of the connection, so a server node and
    // its counterpart on the client are different objects.
    std::shared_ptr<Korrin::ServerNode> home;
    std::unique_ptr<IndexTest::IndexClient> client;
    Quillon::ServerIndex* index = nullptr;
    std::unique_ptr<EventLog> log;
};

TEST_F(ServerIndexTree, HomeAndTrashAreTheConnectionUsersOwn)
{
    const QByteArray id = QByteArray::number(alice.id);
    // Zero stands for the user of the connection. Asking with the explicit id must return the same
    // object: for user 12 that is the folder "12", with "trash.12" inside it.
    ServerIndexFolder* own = index->home(0);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->name(), id);
    EXPECT_EQ(index->home(uint32_t(alice.id)), own);
    ServerIndexFolder* trash = index->trash();
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->name(), "trash." + id);
    EXPECT_EQ(trash->parentFolder(), own);
    EXPECT_EQ(index->findByFolderId(id), own);
    EXPECT_EQ(index->findByFolderId(index->name()), index);
}

TEST_F(ServerIndexTree, NewFoldersAndCanvasesAreAnnouncedOnceAndIndexed)
{
    const auto folder = server.addFolder(home, "f-plans", QStringLiteral("Plans"), alice.id);
    // The folder was made on the server and reaches the client later, so the test pumps until the
    // event is there before it looks anything up.
    ASSERT_TRUE(client->pump([&] { return log->has("folderAdded:f-plans"); }));
    ServerIndexFolder* plans = index->findByFolderId("f-plans");
    ASSERT_TRUE(plans);
    EXPECT_TRUE(log->inIndexWhenAdded);
    EXPECT_EQ(plans->folderName.value(), QStringLiteral("Plans"));
    EXPECT_EQ(plans->parentFolder(), index->home(0));

    // The last argument keeps the canvas off the document list for now. This separates the arrival
    // of the entry in the index from the arrival of its canvas in the list, which server.list()
    // brings about below.
    const auto entry = server.addCanvas(folder, QStringLiteral("Board"), false);
    ASSERT_TRUE(entry);
    const QByteArray canvasId = IndexTest::IndexServer::canvasIdOf(*entry);
    // The entry is announced once the document list knows its canvas.
    client->settle();
    EXPECT_FALSE(log->has("canvasAdded:" + canvasId));
    server.list(*entry);
    ASSERT_TRUE(client->pump([&] { return log->has("canvasAdded:" + canvasId); }));
    CanvasDocument* canvas = index->findByCanvasId(canvasId);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->folderId(), "f-plans");
    EXPECT_EQ(canvas->canvasName.value(), QStringLiteral("Board")) << "copied from the document list";
    EXPECT_EQ(canvas->connectionId(), client->connection().connectionId());
    // Another settle before counting, so that a second announcement still on its way would be seen
    // by the two checks for exactly one.
    client->settle();
    EXPECT_EQ(log->count("folderAdded:f-plans"), 1);
    EXPECT_EQ(log->count("canvasAdded:" + canvasId), 1);
}

TEST_F(ServerIndexTree, SeveralRenamesInOneTransactionRaiseOneChange)
{
    server.addFolder(home, "f-notes", QStringLiteral("Notes"), alice.id);
    ASSERT_TRUE(client->pump([&] { return log->has("folderAdded:f-notes"); }));
    ServerIndexFolder* notes = index->findByFolderId("f-notes");
    client->settle();
    // The log is emptied because the check after the bracket compares the whole list, and the
    // folder's own folderAdded would still be in it.
    log->entries.clear();
    // The renames arrive as the replica applies one incoming transaction: inside the bracket of the
    // connection manager's transaction ends.
    Korrin::ClientTransactionEnds& ends = *client->document().internal()->sharedTransactionEnds();
    ends.enter();
    // Three values are set, but leave() must yield one entry. The entry names the folder and not
    // its text, so a listener has to read folderName itself and then finds "Notes 4".
    for (const char* name : {"Notes 2", "Notes 3", "Notes 4"})
        notes->folderName.setValue(QString::fromLatin1(name));
    EXPECT_TRUE(log->entries.empty()) << "nothing is raised before the transaction has been applied";
    ends.leave();
    EXPECT_EQ(log->entries, std::vector<QByteArray>{"folderChanged:f-notes"});
    // Outside a transaction each change is announced at once.
    notes->folderName.setValue(QStringLiteral("Notes 5"));
    // The count is two: one from the bracket and one from this change. No pump is needed, since
    // the value is set on the client's own node and the event is raised within the call.
    EXPECT_EQ(log->count("folderChanged:f-notes"), 2);
}

TEST_F(ServerIndexTree, MovesReportTheFolderLeftAndCarryTheTrashFlag)
{
    const auto from = server.addFolder(home, "f-from", QStringLiteral("From"), alice.id);
    const auto to = server.addFolder(home, "f-to", QStringLiteral("To"), alice.id);
    const auto entry = server.addCanvas(from, QStringLiteral("Moving"));
    const QByteArray canvasId = IndexTest::IndexServer::canvasIdOf(*entry);
    // Both conditions matter: the canvas has to be announced before it can be looked up, and the
    // target folder has to be known to the client before the move.
    ASSERT_TRUE(client->pump([&] { return log->has("canvasAdded:" + canvasId) && log->has("folderAdded:f-to"); }));
    CanvasDocument* canvas = index->findByCanvasId(canvasId);

    server.move(entry, to);
    ASSERT_TRUE(client->pump([&] { return log->has("canvasReparented:" + canvasId + ":f-from"); }));
    // The pointer was taken before the move, so this checks that the same object was moved and not
    // replaced by a new one. The missing canvasErased entry below says the same about the events.
    EXPECT_EQ(index->findByCanvasId(canvasId), canvas) << "a moved entry stays announced and indexed";
    EXPECT_EQ(canvas->folderId(), "f-to");
    EXPECT_FALSE(log->has("canvasErased:" + canvasId + ":f-from"));

    // It is the folder f-to that moves to the trash, not the canvas in it. The canvas gets its
    // flag from the folder above, so waiting on the canvas shows that the change went down the
    // tree.
    server.move(to, server.server().serverIndex()->trashFolder(alice.id));
    ASSERT_TRUE(client->pump([&] { return canvas->localInTrash.value(); }));
    EXPECT_TRUE(index->findByFolderId("f-to")->localInTrash.value());
    // The folder left is the home folder, whose name is the user's id in digits.
    EXPECT_TRUE(log->has("folderReparented:f-to:" + QByteArray::number(alice.id)));
    server.move(to, home);
    ASSERT_TRUE(client->pump([&] { return !canvas->localInTrash.value(); }));
    EXPECT_FALSE(index->findByFolderId("f-to")->localInTrash.value());
}

TEST_F(ServerIndexTree, RemovedFoldersAreErasedWhileStillIndexed)
{
    const auto folder = server.addFolder(home, "f-gone", QStringLiteral("Gone"), alice.id);
    ASSERT_TRUE(client->pump([&] { return log->has("folderAdded:f-gone"); }));
    server.remove(folder);
    const QByteArray erased = "folderErased:f-gone:" + QByteArray::number(alice.id);
    ASSERT_TRUE(client->pump([&] { return log->has(erased); }));
    // The event comes while findByFolderId still returns the folder, so a listener can use the
    // look-up. The next line shows that the index has dropped it once the erasure is complete.
    EXPECT_TRUE(log->inIndexWhenErased);
    EXPECT_EQ(index->findByFolderId("f-gone"), nullptr);
}

} // namespace
