#include "DocumentReplicaTestSupport.h"

#include "client/Element.h"
#include "client/NodeMonitor.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageNodeRepeatHostQuery.h"
#include "protocol/MessageNodeRepeatHostReply.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ClientTest;

namespace {

Korrin::MessageNodeHostChange hostChange(uint32_t host, uint32_t node)
{
    Korrin::MessageNodeHostChange message;
    message.hostWireId = host;
    message.wireId = node;
    return message;
}

Korrin::MessageNodeRepeatHostQuery query(QVector<QByteArray> guids)
{
    Korrin::MessageNodeRepeatHostQuery message;
    message.guids = std::move(guids);
    return message;
}

// A replica holding root{a{b}, c{b}} as the server sent it: read ids root 1, a 3, b 4, c 5, c's b 6.
class NodeActions : public DocumentReplicaTest
{
protected:
    void SetUp() override
    {
        DocumentReplicaTest::SetUp();
        serverSends([this] { return replica().isComplete(); }, Korrin::MessageDocumentBegin(),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-a", 3, 1, "a"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-b", 4, 3, "b"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-c", 5, 1, "c"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-cb", 6, 5, "b"), Korrin::MessageDocumentEnd());
        ASSERT_NE(element("g-c"), nullptr);
    }

    Korrin::Element* element(const QByteArray& guid)
    {
        const auto monitor = replica().objectMap().nodes.findObjectByGuid(guid);
        return monitor ? monitor->element() : nullptr;
    }

    QByteArray hostGuid(const QByteArray& guid)
    {
        Korrin::Element* node = element(guid);
        auto* host = node ? dynamic_cast<Korrin::Element*>(node->host()) : nullptr;
        return host ? host->guid() : QByteArray("<none>");
    }

    // The node-sync bundles this client sent that equal the message.
    template <typename Message>
    long sentCount(const Message& message)
    {
        pump();
        const QByteArray expected = bundleOf(message);
        const std::vector<QByteArray> sent = client.server->receivedOn(2);
        return std::count(sent.begin(), sent.end(), expected);
    }

    // Waits until the server end has seen n node-sync bundles.
    void waitForSent(size_t n)
    {
        pump();
        ASSERT_TRUE(client.server->waitForBundles(2, n));
    }
};

TEST_F(NodeActions, AHostChangeMovesTheNodeUnlessItIsCircularOrTheNameIsTaken)
{
    struct Case {
        const char* name;
        uint32_t newHost;
        uint32_t node;
        QByteArray nodeGuid;
        QByteArray expectedHost;
        QVector<QByteArray> expectedQuery; // empty: none is sent
    };
    const Case cases[] = {
        {"a move under another host", 5, 3, "g-a", "g-c", {}},
        {"the new host has a child of that name", 5, 4, "g-b", "g-a", {}},
        {"unknown new host", 99, 4, "g-b", "g-a", {}},
        {"unknown node", 1, 99, "g-b", "g-a", {}},
        {"under its own child", 4, 3, "g-a", "g-root", {"g-a", "g-b", "g-root"}},
        {"under itself", 3, 3, "g-a", "g-root", {"g-a", "g-a", "g-root"}},
    };
    uint32_t marker = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TraceCapture trace;
        const size_t before = client.server->receivedOn(2).size();
        // A new node after the change shows that the bundle has been applied.
        const QByteArray markerGuid = "g-marker-" + QByteArray::number(++marker);
        serverSends([&] { return element(markerGuid) != nullptr; }, hostChange(c.newHost, c.node),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, markerGuid, marker, 1, markerGuid));
        EXPECT_EQ(hostGuid(c.nodeGuid), c.expectedHost);
        if (c.expectedQuery.isEmpty()) {
            pump();
            EXPECT_EQ(client.server->receivedOn(2).size(), before);
        } else {
            pumpUntil([&] { return sentCount(query(c.expectedQuery)) > 0; });
            EXPECT_EQ(sentCount(query(c.expectedQuery)), 1);
            EXPECT_GT(client.server->receivedOn(2).size(), before);
            EXPECT_EQ(trace.count("ClientActionNodeHostChange::performDocumentSync # Cannot reparent, due to circularity"),
                      1);
        }
        // Back to the first tree for the next case, as the server's own change, so that nothing is sent.
        if (element("g-a") && element("g-a")->host() != element("g-root")) {
            const auto monitor = replica().objectMap().nodes.findObjectByGuid("g-a");
            monitor->setApplyingRemoteChange(true);
            element("g-root")->addAttribute(element("g-a"));
            monitor->setApplyingRemoteChange(false);
        }
    }
}

TEST_F(NodeActions, AnIntroductionUnderItsOwnDescendantAsksForTheHostsOnce)
{
    TestSupport::TraceCapture trace;
    const size_t before = client.server->receivedOn(2).size();
    serverSends([&] { return trace.count("Cannot reparent, due to circularity") > 0; },
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-a", 3, 4, "a"));
    EXPECT_EQ(hostGuid("g-a"), "g-root");
    waitForSent(before + 2);
    EXPECT_EQ(sentCount(query({"g-a", "g-b"})), 1);
}

TEST_F(NodeActions, TheRepeatedHostsAreAppliedAfterEveryListedNodeIsDetached)
{
    // a and c swap places: c goes under a while a goes under c's old host, which only works when both
    // nodes are off their hosts before either is placed.
    Korrin::MessageNodeRepeatHostReply reply;
    reply.pairs = {{"g-a", "g-c"}, {"g-root", "g-a"}, {"g-c", "g-b"}};
    serverSends([this] { return hostGuid("g-b") == "g-c"; }, reply);
    EXPECT_EQ(hostGuid("g-c"), "g-a");
    EXPECT_EQ(hostGuid("g-a"), "g-root");
    EXPECT_EQ(hostGuid("g-b"), "g-c");
}

TEST_F(NodeActions, ARepeatedHostThatIsUnknownEmptyOrCircularLeavesTheNodeDetached)
{
    Korrin::MessageNodeRepeatHostReply reply;
    // c under its own child "b" (g-cb) is circular once c is off root; a's host is empty; b's is unknown.
    reply.pairs = {{"g-cb", "g-c"}, {"", "g-a"}, {"g-nobody", "g-b"}, {"g-root", "g-unknown"}};
    serverSends([this] { return hostGuid("g-a") == "<none>"; }, reply);
    EXPECT_EQ(hostGuid("g-c"), "<none>");
    EXPECT_EQ(hostGuid("g-b"), "<none>");
    EXPECT_EQ(element("g-root")->attribute("a"), nullptr);
    EXPECT_EQ(element("g-root")->attribute("c"), nullptr);
    // Detached elements are owned by nobody: the test deletes them.
    delete element("g-a");
    delete element("g-b");
    delete element("g-c");
}

} // namespace
