// The auto-pin operator on a real server: the canvas is pinned once nothing has moved for the delay,
// every watched change restarts the idle time, and nothing inside a table cell is pinned. The idle timers
// run on the manual clock, which the tests advance.
#include "CanvasServerFixture.h"
#include "OperatorsTestSupport.h"

#include "quillon/elements/Note.h"
#include "quillon/operators/AutoPinServerDocumentOperator.h"
#include "quillon/operators/IdleTimer.h"

#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"

#include <gtest/gtest.h>

using namespace OperatorsTest;
using Quillon::IdleTimer;

namespace {

// A canvas whose widgets are all unpinned: a note on the root, a note in a folder (a type without
// "pinned"), and a table whose cell holds a note three levels deep.
void fillWidgets(Korrin::ServerDocument& document, Korrin::ServerNode& root)
{
    root.type = "brevia_shared_canvas";
    clearNode(root);
    Quillon::Note widget;
    widget.location = Zephrin::Vector2T<float>{10.0f, 20.0f};
    const auto note = [&](Korrin::ServerNode& parent, const QByteArray& name) {
        std::shared_ptr<Korrin::ServerNode> node = addNode(document, parent, "brevia_note", name);
        node->addChildAttribute(Korrin::ServerAttributeSimple::createAttr(&document, "location", widget.location), false);
        addValue<bool>(document, *node, "pinned", false);
        addValue<float>(document, *node, "depth", 10.0f);
        return node;
    };
    note(root, "note-1");
    note(*addNode(document, root, "brevia_folder", "folder-1"), "note-2");
    std::shared_ptr<Korrin::ServerNode> table = addNode(document, root, "brevia_table", "table-1");
    std::shared_ptr<Korrin::ServerNode> cell = addNode(document, *table, "brevia_table_cell", "cell-1");
    note(*note(*note(*cell, "inner"), "deep"), "deeper");
}

class AutoPin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerOperatorsOnce();
        ASSERT_TRUE(server.started());
        // The canvas is on disk only: the client's subscription loads it, which arms the timer.
        ASSERT_TRUE(server.restart());
        client = std::make_unique<CanvasTest::CanvasClient>(server);
        registerCanvasElements(*client->factory);
        ASSERT_TRUE(client->subscribe());
    }

    std::shared_ptr<Korrin::ServerNode> serverNode(const QList<QByteArray>& path)
    {
        std::shared_ptr<Korrin::ServerNode> node =
            server.server().documents()->findDocumentById(server.canvasId())->rootNode();
        for (const QByteArray& name : path)
            node = node ? node->childNode(name) : nullptr;
        return node;
    }

    bool serverPinned(const QList<QByteArray>& path) { return valueOf<bool>(*serverNode(path), "pinned").value_or(false); }

    Quillon::Note& clientNote() { return *dynamic_cast<Quillon::Note*>(client->root()->attribute("note-1")); }

    CanvasTest::CanvasServer server{fillWidgets};
    std::unique_ptr<CanvasTest::CanvasClient> client;
};

} // namespace

TEST_F(AutoPin, AnUntouchedCanvasIsPinnedWhenTheDelayHasPassedSinceItsLoad)
{
    ASSERT_NE(client->root()->attribute("note-1"), nullptr);
    IdleTimer::advanceManualClock(kAutoPinMs - 1);
    EXPECT_FALSE(serverPinned({"note-1"}));
    IdleTimer::advanceManualClock(1);
    EXPECT_TRUE(serverPinned({"note-1"}));
    EXPECT_TRUE(client->pump([&] { return clientNote().pinned.value(); }));
    EXPECT_TRUE(serverPinned({"folder-1", "note-2"}));
    EXPECT_TRUE(serverPinned({"table-1"}));
    EXPECT_TRUE(serverPinned({"table-1", "cell-1"}));
    // Directly in a cell, and one level below that, nothing is pinned; two levels below it is.
    EXPECT_FALSE(serverPinned({"table-1", "cell-1", "inner"}));
    EXPECT_FALSE(serverPinned({"table-1", "cell-1", "inner", "deep"}));
    EXPECT_TRUE(serverPinned({"table-1", "cell-1", "inner", "deep", "deeper"}));
    // The root and a type without "pinned" are never given one.
    EXPECT_EQ(serverNode({})->childAttribute("pinned"), nullptr);
    EXPECT_EQ(serverNode({"folder-1"})->childAttribute("pinned"), nullptr);
}

TEST_F(AutoPin, AMoveRestartsTheTimerAndADepthChangeDoesNot)
{
    IdleTimer::advanceManualClock(kAutoPinMs - 1000);
    ASSERT_TRUE(client->commit([&] { clientNote().location = Zephrin::Vector2T<float>{30.0f, 40.0f}; }));
    // The pinning is due 2.5 s after the move, not after the load.
    IdleTimer::advanceManualClock(1000);
    EXPECT_FALSE(serverPinned({"note-1"}));
    ASSERT_TRUE(client->commit([&] { clientNote().depth.setValue(42.0f, Ostrel::Attribute::EXPLICIT); }));
    ASSERT_EQ(valueOf<float>(*serverNode({"note-1"}), "depth"), 42.0f);
    IdleTimer::advanceManualClock(kAutoPinMs - 1000 - 1);
    EXPECT_FALSE(serverPinned({"note-1"}));
    IdleTimer::advanceManualClock(1);
    EXPECT_TRUE(serverPinned({"note-1"}));
}

TEST_F(AutoPin, AnUnpinnedWidgetIsPinnedAgainWhenTheDelayHasPassed)
{
    IdleTimer::advanceManualClock(kAutoPinMs);
    ASSERT_TRUE(client->pump([&] { return clientNote().pinned.value(); }));
    // The pinning itself restarts nothing: the timer stays idle until the next change.
    IdleTimer::advanceManualClock(10 * kAutoPinMs);
    ASSERT_TRUE(client->commit([&] { clientNote().pinned.setValue(false, Ostrel::Attribute::EXPLICIT); }));
    EXPECT_FALSE(serverPinned({"note-1"}));
    IdleTimer::advanceManualClock(kAutoPinMs - 1);
    EXPECT_FALSE(serverPinned({"note-1"}));
    IdleTimer::advanceManualClock(1);
    EXPECT_TRUE(serverPinned({"note-1"}));
    EXPECT_TRUE(client->pump([&] { return clientNote().pinned.value(); }));
}

TEST_F(AutoPin, ANewWidgetRestartsTheTimerAndIsWatchedFromThen)
{
    IdleTimer::advanceManualClock(kAutoPinMs - 500);
    auto* added = new Quillon::Note();
    added->initName();
    added->setName("note-added");
    added->location = Zephrin::Vector2T<float>{1.0f, 1.0f};
    ASSERT_TRUE(client->commit([&] { client->root()->addAttribute(added); }));
    ASSERT_NE(serverNode({"note-added"}), nullptr);
    IdleTimer::advanceManualClock(kAutoPinMs - 1);
    EXPECT_FALSE(serverPinned({"note-1"}));
    // A move of the new widget restarts the timer too.
    ASSERT_TRUE(client->commit([&] { added->location = Zephrin::Vector2T<float>{5.0f, 5.0f}; }));
    IdleTimer::advanceManualClock(kAutoPinMs - 1);
    EXPECT_FALSE(serverPinned({"note-added"}));
    IdleTimer::advanceManualClock(1);
    EXPECT_TRUE(serverPinned({"note-added"}));
    EXPECT_TRUE(serverPinned({"note-1"}));
}

// The idle time is the delay in whole milliseconds, truncated: below a millisecond it is 0, a timer that
// fires at the next turn. Before the canvas's root is set there is no timer to restart.
TEST(AutoPinOperator, TheIdleTimeIsTheDelayInWholeMilliseconds)
{
    Quillon::AutoPinServerDocumentOperator quick(0.0004f);
    EXPECT_EQ(quick.intervalMs(), 0);
    Quillon::AutoPinServerDocumentOperator usual(2.5f);
    EXPECT_EQ(usual.intervalMs(), 2500);
    EXPECT_EQ(usual.timer(), nullptr);
    // Before the root is set nothing is armed, and a touch arms nothing.
    usual.touched();
    EXPECT_EQ(usual.timer(), nullptr);
}
