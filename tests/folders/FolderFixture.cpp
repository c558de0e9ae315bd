/*
 * Connects two clients of one user to a test server and builds a folder tree over each client's
 * index. Entries are made directly on the server, and each helper then pumps both clients until
 * their indexes show the change, so a test starts from equal replicas. All waiting goes through
 * one pump that drives both clients together. The trees depend on the clients' indexes, which sets
 * the order of setup and teardown.
 */
#include "FolderFixture.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"

#include <algorithm>

namespace FolderTest {

void FolderFixture::SetUp()
{
    ASSERT_TRUE(server.started());
    alice = server.createUser(QStringLiteral("Alice"));
    home = server.homeFolder(alice.id);
    ASSERT_TRUE(home);
    clientA = std::make_unique<IndexTest::IndexClient>(server, alice.token);
    clientB = std::make_unique<IndexTest::IndexClient>(server, alice.token);
    ASSERT_TRUE(clientA->subscribe());
    ASSERT_TRUE(clientB->subscribe());
    rootA = Brevia::ServerIndexRootFolder::create(clientA->index());
    rootB = Brevia::ServerIndexRootFolder::create(clientB->index());
}

void FolderFixture::TearDown()
{
    // The trees go before the clients whose indexes they were built over. After a failed setup
    // some of these pointers are still null, and resetting them does nothing.
    rootA.reset();
    rootB.reset();
    clientA.reset();
    clientB.reset();
}

bool FolderFixture::pump(const std::function<bool()>& done)
{
    // Client A's pump drives the wait. Each check of its condition first gives client B a turn,
    // with a condition that holds at once, and only then evaluates done.
    return clientA->pump([&] { return clientB->pump([] { return true; }) && done(); });
}

QStringList FolderFixture::titles(const std::shared_ptr<Brevia::Folder>& folder)
{
    QStringList list;
    // A missing folder yields a marker entry, so it cannot pass for an empty one.
    if (!folder)
        return {QStringLiteral("(no folder)")};
    for (const Brevia::Folder::Entry& entry : folder->cachedEntries())
        list << (entry.type == Brevia::Folder::Entry::CanvasEntry ? "c:" : "f:") + entry.title;
    std::sort(list.begin(), list.end());
    return list;
}

std::shared_ptr<Korrin::ServerNode> FolderFixture::addFolder(const std::shared_ptr<Korrin::ServerNode>& parent,
                                                             const QByteArray& id, const QString& title)
{
    auto folder = server.addFolder(parent, id, title, alice.id);
    EXPECT_TRUE(pump([&] {
        auto* a = clientA->index()->findByFolderId(id);
        auto* b = clientB->index()->findByFolderId(id);
        return a && a->isAdded() && b && b->isAdded();
    }));
    return folder;
}

std::shared_ptr<Korrin::ServerNode> FolderFixture::addCanvas(const std::shared_ptr<Korrin::ServerNode>& folder,
                                                             const QString& title)
{
    auto entry = server.addCanvas(folder, title);
    // The function returns a value, so a fatal assertion is not possible here; the null entry is
    // returned by hand.
    EXPECT_TRUE(entry);
    if (!entry)
        return entry;
    // Ownership lets the user move the canvas; a canvas added without this step is refused.
    server.setOwner(entry, alice.id);
    const QByteArray canvasId = IndexTest::IndexServer::canvasIdOf(*entry);
    EXPECT_TRUE(pump([&] {
        auto* a = clientA->index()->findByCanvasId(canvasId);
        auto* b = clientB->index()->findByCanvasId(canvasId);
        return a && a->isAdded() && b && b->isAdded();
    }));
    return entry;
}

void FolderFixture::protect(const std::shared_ptr<Korrin::ServerNode>& entry, const QString& password)
{
    const QByteArray id = IndexTest::IndexServer::canvasIdOf(*entry);
    const auto document = server.server().documents()->findDocumentById(id);
    ASSERT_TRUE(document);
    document->passwords().main.setPassword(password);
    server.list(*entry);
    ASSERT_TRUE(pump([&] {
        auto* a = clientA->index()->findByCanvasId(id);
        auto* b = clientB->index()->findByCanvasId(id);
        return a && a->hasMainPassword.value() && b && b->hasMainPassword.value();
    }));
}

} // namespace FolderTest
