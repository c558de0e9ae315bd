// Canvas entries inside a real client's server index: registration per connection, the copies of the
// connection's document list, and the entry's return to detached when the list loses the canvas.
#include "support/serverindex/IndexServerFixture.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/CanvasDocumentDb.h"
#include "quillon/serverindex/ServerIndex.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentInfo.h"
#include "core/DocumentState.h"
#include "client/Documents.h"
#include "documents/ServerNode.h"

#include "ferrow/BinaryData.h"
#include "ostrel/EventFlag.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Quillon::CanvasDocument;

// Gives each test a server with one account, whose home folder holds one canvas named Roadmap.
// Clients are made inside the tests, because one test needs two of them.
class CanvasEntry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        alice = server.createUser(QStringLiteral("Alice"));
        const auto home = server.homeFolder(alice.id);
        ASSERT_TRUE(home);
        const auto entry = server.addCanvas(home, QStringLiteral("Roadmap"));
        ASSERT_TRUE(entry);
        canvasId = IndexTest::IndexServer::canvasIdOf(*entry);
        serverEntry = entry;
    }

    IndexTest::IndexServer server;
    IndexTest::Account alice;
    QByteArray canvasId;
    // The canvas's node in the server index, kept so that a test can remove the canvas on the
    // server side.
    std::shared_ptr<Korrin::ServerNode> serverEntry;
};

TEST_F(CanvasEntry, CopiesTheDocumentListAndAnnouncesOnlyTheChangesThatCount)
{
    IndexTest::IndexClient client(server, alice.token);
    ASSERT_TRUE(client.subscribe());
    Quillon::ServerIndex* index = client.index();
    CanvasDocument* entry = index->findByCanvasId(canvasId);
    ASSERT_TRUE(entry);
    // The connection's own list object, which the test changes directly below. Its setters reach
    // the entry without pumping, so each check can follow at once.
    const std::shared_ptr<Korrin::DocumentInfo> info = client.connection().documents()->findDocumentInfoById(canvasId);
    ASSERT_TRUE(info);
    EXPECT_EQ(entry->documentInfo(), info);
    EXPECT_EQ(entry->canvasName.value(), QStringLiteral("Roadmap"));
    EXPECT_FALSE(entry->demoCanvas.value());
    EXPECT_EQ(entry->created.value(), info->createdTimestamp());

    int changes = 0;
    // Adds one only when the announced canvas is this entry, so events for other entries do not
    // disturb the count.
    index->canvasChanged.addListener(Ostrel::EventFlags(), nullptr, [&](CanvasDocument* c) { changes += c == entry; });
    info->setPasswordStates(false, true);
    EXPECT_TRUE(entry->hasAccessPassword.value());
    EXPECT_EQ(changes, 0) << "the access-password flag alone is not a change of the entry";
    info->setSize(4096);
    EXPECT_EQ(entry->size.value(), 4096u);
    // The flag change before left the counter at 0, so this single announcement comes from the
    // size.
    EXPECT_EQ(changes, 1);
    info->setDocumentState(Korrin::DisabledAutosave);
    EXPECT_TRUE(entry->demoCanvas.value());
    // The order of states matters: the flag is true when Archived arrives, so keeping it can be
    // told apart from setting it to false. ActiveAutosave then clears it.
    info->setDocumentState(Korrin::Archived);
    EXPECT_TRUE(entry->demoCanvas.value()) << "an archived canvas keeps its demo flag";
    info->setDocumentState(Korrin::ActiveAutosave);
    EXPECT_FALSE(entry->demoCanvas.value());
}

TEST_F(CanvasEntry, LosingTheListEntryDetachesAndItsReturnAnnouncesAgain)
{
    IndexTest::IndexClient client(server, alice.token);
    ASSERT_TRUE(client.subscribe());
    Quillon::ServerIndex* index = client.index();
    CanvasDocument* entry = index->findByCanvasId(canvasId);
    ASSERT_TRUE(entry);
    int added = 0, erased = 0;
    index->canvasAdded.addListener(Ostrel::EventFlags(), nullptr, [&](CanvasDocument* c) { added += c == entry; });
    index->canvasErased.addListener(Ostrel::EventFlags(), nullptr, [&](CanvasDocument* c, Quillon::ServerIndexFolder*) {
        erased += c == entry;
    });
    const std::shared_ptr<Korrin::Documents> documents = client.connection().documents();
    // The payload is just the canvas id as a string. Sending the events on the client's own
    // Documents object plays the loss and return of the list entry while the canvas stays on the
    // server.
    Ferrow::BinaryData payload;
    payload.writeString(canvasId);

    documents->eventSend("document-removed", payload);
    EXPECT_EQ(erased, 1);
    EXPECT_EQ(index->findByCanvasId(canvasId), nullptr);
    // The entry is detached, not deleted, so the pointer taken before the event can still be read
    // here.
    EXPECT_FALSE(entry->documentInfo());
    EXPECT_TRUE(entry->canvasName.value().isEmpty()) << "the copies on the user layer are cleared";
    EXPECT_FALSE(entry->canvasName.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT));

    // Another canvas's id does nothing; the canvas's own id brings the entry back.
    Ferrow::BinaryData other;
    other.writeString(QByteArray("another-canvas"));
    documents->eventSend("document-added", other);
    EXPECT_EQ(added, 0);
    documents->eventSend("document-added", payload);
    EXPECT_EQ(added, 1);
    // The same object comes back into the lookup instead of a new entry, and its name is filled in
    // again.
    EXPECT_EQ(index->findByCanvasId(canvasId), entry);
    EXPECT_EQ(entry->canvasName.value(), QStringLiteral("Roadmap"));
}

TEST_F(CanvasEntry, EachConnectionRegistersItsOwnKeyAndGoingAwayRemovesIt)
{
    // Both clients use the same account token, so only the connection id can tell their two
    // entries for this canvas apart.
    auto first = std::make_unique<IndexTest::IndexClient>(server, alice.token);
    auto second = std::make_unique<IndexTest::IndexClient>(server, alice.token);
    ASSERT_TRUE(first->subscribe());
    ASSERT_TRUE(second->subscribe());
    CanvasDocument* one = first->index()->findByCanvasId(canvasId);
    CanvasDocument* two = second->index()->findByCanvasId(canvasId);
    ASSERT_TRUE(one && two);
    ASSERT_NE(one->connectionId(), two->connectionId());
    // Holding the shared pointer keeps the registry usable for the lookup after the entries
    // themselves have gone.
    const std::shared_ptr<Quillon::CanvasDocumentDb> registry = one->registry();
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry, two->registry());
    EXPECT_EQ(registry->find(one->connectionId(), canvasId), one);
    EXPECT_EQ(registry->find(two->connectionId(), canvasId), two);

    int linkChanges = 0;
    registry->linkPermissionChanged.addListener(Ostrel::EventFlags(), nullptr,
                                                [&](CanvasDocument*, Korrin::Permission) { ++linkChanges; });
    // Which client gets the smaller id is not assumed. With ids 3 and 5, for instance, the entry
    // of connection 3 becomes lower and its value must win.
    CanvasDocument* lower = one->connectionId() < two->connectionId() ? one : two;
    CanvasDocument* higher = lower == one ? two : one;
    // The two entries get different values on purpose: the answer View can then come only from the
    // lower id, and each write adds one to linkChanges.
    higher->linkPermission.setValue(QStringLiteral("edit"));
    lower->linkPermission.setValue(QStringLiteral("view"));
    EXPECT_EQ(registry->linkPermission(canvasId), Korrin::Permission::View) << "the lower connection id answers";
    EXPECT_EQ(linkChanges, 2);

    // The canvas leaves the index on the server: the entry goes, and with it its key.
    const uint32_t secondId = two->connectionId();
    server.remove(serverEntry);
    // Each client learns of the removal over its own connection, so each has to be pumped until
    // its index no longer finds the canvas.
    ASSERT_TRUE(second->pump([&] { return !second->index()->findByCanvasId(canvasId); }));
    ASSERT_TRUE(first->pump([&] { return !first->index()->findByCanvasId(canvasId); }));
    EXPECT_EQ(registry->find(secondId, canvasId), nullptr);
    second.reset();
    first.reset();
}

} // namespace
