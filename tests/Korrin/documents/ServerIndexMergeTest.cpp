/*
 * Builds two stored index documents by hand, lets ServerIndex::merge choose one, and checks what
 * was carried over from the other. Each test fills the trees, drops the fixture's own index,
 * merges, and then makes the result the server's index. The trace output shows the decisions
 * taken, and the surviving tree shows their effect.
 */
#include "IndexFixture.h"

namespace {

using namespace IndexTests;
using Korrin::ServerIndex;
using Korrin::ServerNode;
using ServerIndexMergeTest = StoredIndexFixture;

// index-rich lists six canvases and index-poor five, three of them shared and one more present in
// both but with a preview in the poor index alone. The merge must therefore add a single canvas
// and copy a single preview.
TEST_F(ServerIndexMergeTest, MergeKeepsTheRicherIndexAndCarriesOverTheRest)
{
    const auto rich = storedIndex("index-rich");
    const auto poor = storedIndex("index-poor");
    const auto richRoot = rootFor(rich);
    const auto poorRoot = rootFor(poor);
    for (int i = 0; i < 3; ++i) {
        const auto shared = addCanvas(QStringLiteral("Shared %1").arg(i));
        entryIn(richRoot, shared->id(), 1);
        entryIn(poorRoot, shared->id(), 1);
    }
    entryIn(richRoot, addCanvas(QStringLiteral("Rich only"))->id(), 1);
    // Differs from the poor index's "Plan" in case alone and sits in the same folder path A/B, so
    // the canvas moved there has to become "Plan 2".
    const auto clash = addCanvas(QStringLiteral("plan"));
    const auto richB = folderIn(folderIn(richRoot, QStringLiteral("A"), 1), QStringLiteral("B"), 1);
    entryIn(richB, clash->id(), 1);
    const auto onlyPoor = addCanvas(QStringLiteral("Plan"));
    const auto poorA = folderIn(poorRoot, QStringLiteral("A"), 1);
    const auto poorB = folderIn(poorA, QStringLiteral("B"), 1);
    const auto poorEntry = entryIn(poorB, onlyPoor->id(), 1000);
    const Korrin::User ann = createUser(QStringLiteral("Ann"));
    // Ann's id replaces the placeholder owner, and the move has to preserve it.
    poorEntry->setAttributeValue<int>("owner", ann.id);
    const auto previewed = addCanvas(QStringLiteral("Previewed"));
    entryIn(richRoot, previewed->id(), 1);
    entryIn(poorRoot, previewed->id(), 1)->setAttributeValue<QString>("preview", QStringLiteral("abcd"));
    poor->setRootNode(poorRoot);
    // The rich index's tree arrives while the merge waits for it.
    server->mainThread.add([this, rich, richRoot] { storage->finishLoad(rich, richRoot); });

    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    // The server holds a plain pointer to the index, so it is cleared before the object is
    // destroyed and set again after the merge.
    server->index = nullptr;
    index.reset();
    // The poor document is passed first, so position alone cannot explain why the rich one wins.
    index = ServerIndex::merge(server, {poor, rich});
    server->index = index.get();

    ASSERT_EQ(index->document(), rich);
    EXPECT_EQ(capture.count("Found 2 server-index documents: index-poor, index-rich"), 1);
    EXPECT_EQ(capture.count("Using server-index document index-rich"), 1);
    EXPECT_EQ(capture.count("Moving canvas \"Plan\" [" + onlyPoor->id() + "] from server-index document index-poor to index-rich"), 1);
    EXPECT_EQ(capture.count("Restoring canvas " + previewed->id() + " preview from server-index index-poor"), 1);
    EXPECT_EQ(capture.count("Deleting extra server-index document index-poor"), 1);
    EXPECT_EQ(capture.count("Recovery complete"), 1);

    const auto moved = index->findNodeForCanvas(onlyPoor->id());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->parent(), richB) << "the folders of the same names are reused";
    EXPECT_EQ(moved->intAttribute("owner"), ann.id);
    EXPECT_EQ(onlyPoor->name(), QStringLiteral("Plan 2"));
    EXPECT_EQ(index->findNodeForCanvas(previewed->id())->stringAttribute("preview"), QStringLiteral("abcd"));
    EXPECT_EQ(server->documents->findDocumentById("index-poor"), nullptr);
    EXPECT_NE(server->documents->findDocumentById("index-rich"), nullptr);
    EXPECT_TRUE(index->isReady());
}

// Each document lists one canvas, and the additional folder in the second does not tip the
// balance.
TEST_F(ServerIndexMergeTest, TieKeepsTheFirstCountedAndAnUnplaceableCanvasGoesToLostAndFound)
{
    const auto first = storedIndex("index-first");
    const auto second = storedIndex("index-second");
    const auto firstRoot = rootFor(first);
    const auto secondRoot = rootFor(second);
    const auto mine = addCanvas(QStringLiteral("Mine"));
    entryIn(firstRoot, mine->id(), 1);
    const auto theirs = addCanvas(QStringLiteral("Theirs"));
    auto ownerless = folderIn(secondRoot, QStringLiteral("No owner"), 1);
    // Without an owner this folder cannot be recreated in the surviving index. Its canvas must
    // still not be dropped, so it ends up in a folder directly under the root.
    ownerless->removeChildAttribute("owner", false);
    entryIn(ownerless, theirs->id(), 1);
    first->setRootNode(firstRoot);
    second->setRootNode(secondRoot);

    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    server->index = nullptr;
    index.reset();
    index = ServerIndex::merge(server, {first, second});
    server->index = index.get();

    ASSERT_EQ(index->document(), first) << "equal scores keep the document counted first";
    EXPECT_EQ(capture.count("Failed to find folder owner for folder " + ownerless->guid), 1);
    EXPECT_EQ(capture.count("Failed to fully restore canvas \"Theirs\" [" + theirs->id() + "], moving it to \"Lost & Found\""), 1);
    const auto moved = index->findNodeForCanvas(theirs->id());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->parent()->stringAttribute("folder-name"), QStringLiteral("Lost & Found"));
    EXPECT_EQ(moved->parent()->parent(), firstRoot);
    EXPECT_EQ(index->findNodeForCanvas(mine->id())->parent(), firstRoot);
}

} // namespace
