/*
 * Checks which messages a replica sends when local code adds, moves or deletes nodes. addLocal()
 * makes an element with a monitor; the monitor or a direct call on the replica then captures the
 * change, and the test compares the bundles on stream 2 with an expected list. Introduced nodes
 * take consecutive write ids from 1, and a document node makes its hosts go first, so the expected
 * ids depend on the order of the calls. In the handshake and after closing nothing is sent, and
 * changes inside a transaction wait for its end.
 */
#include "DocumentReplicaTestSupport.h"

#include "client/Element.h"
#include "client/NodeMonitor.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"

#include "support/GoldenBytes.h"
#include "support/ThrownText.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

using namespace ClientTest;

namespace {

// Both ids are the client's write ids, host first. Host 0 says that the node has no host.
Korrin::MessageNodeHostChange hostChange(uint32_t host, uint32_t node)
{
    Korrin::MessageNodeHostChange message;
    message.hostWireId = host;
    message.wireId = node;
    return message;
}

// A deletion names its node by guid, unlike a move, which uses write ids.
Korrin::MessageNodeDeleteByGuid deleteByGuid(const QByteArray& guid)
{
    Korrin::MessageNodeDeleteByGuid message;
    message.guid = guid;
    return message;
}

// A connected replica holding the root the server sent (read id 1, guid "g-root"); the test adds local
// nodes with their monitors and reads what the client sends on stream 2.
class LocalNodeCapture : public DocumentReplicaTest
{
protected:
    void SetUp() override
    {
        DocumentReplicaTest::SetUp();
        // Plays the server's part with begin, root and end, and goes on until the replica is
        // complete. The local nodes need this root as their host.
        serverSends([this] { return replica().isComplete(); }, Korrin::MessageDocumentBegin(),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root"), Korrin::MessageDocumentEnd());
        ASSERT_EQ(replica().state(), Korrin::Connected);
        // Taken once the connection stands, so a test that expects silence compares against this
        // count without the messages sent while connecting.
        m_sentBefore = client.server->receivedOn(2).size();
    }

    // Empty when the map no longer holds the root, so the test that closes the replica checks the
    // result before using it.
    std::shared_ptr<Korrin::NodeMonitor> rootMonitor()
    {
        return replica().objectMap().nodes.findObjectByGuid("g-root");
    }

    // A new local element under host: a watched host's monitor starts its monitor and introduces it; under
    // no host or an unwatched one the test's own monitor watches it, known by its local id only.
    std::shared_ptr<Korrin::NodeMonitor> addLocal(Korrin::Element* host, const QByteArray& name)
    {
        // The guid follows from the name, "a" giving "g-a", so names have to differ within a test.
        auto* element = new Korrin::Element();
        element->setName(name);
        element->setGuid("g-" + name);
        if (host)
            host->addAttribute(element);
        // A watched host's monitor has started the child's.
        std::shared_ptr<Korrin::NodeMonitor> monitor = replica().objectMap().nodes.findObjectByLocalId(element->id());
        if (!monitor) {
            // Nothing is introduced on this path, so the node stays without a write id until a
            // test asks for one or attaches it to a watched host.
            monitor = std::make_shared<Korrin::NodeMonitor>(replica(), element->guid(), name);
            monitor->monitor(element);
            replica().objectMap().nodes.addItemByLocalId(element->id(), monitor);
        }
        EXPECT_TRUE(monitor);
        // Keeps the monitor alive until the fixture is destroyed, even if its element is deleted
        // earlier.
        m_monitors.push_back(monitor);
        return monitor;
    }

    std::vector<std::shared_ptr<Korrin::NodeMonitor>> m_monitors;
};

TEST_F(LocalNodeCapture, ANewChainIsIntroducedFromTheTopWithWriteIdsInThatOrder)
{
    // Each new node is sent through its host's monitor as it is attached, so the ids follow the
    // calls: root 1, a 2, b 3, c 4. In the expected messages the node's id comes first and its
    // host's second.
    const auto a = addLocal(document->documentRoot(), "a");
    const auto b = addLocal(a->element(), "b");
    const auto c = addLocal(b->element(), "c");
    // Known now: a second call sends nothing.
    EXPECT_TRUE(replica().localNodeIntroduce(b));
    // The root came from the server: it is introduced under its guid first, as the root.
    expectSent({bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root")),
                bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-a", 2, 1, "a")),
                bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-b", 3, 2, "b")),
                bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-c", 4, 3, "c"))});
    // An introduced node can be found both ways: its monitor by write id, and its write id by
    // local id.
    EXPECT_EQ(replica().objectMap().nodes.findObjectByWriteId(4), c);
    EXPECT_EQ(replica().objectMap().nodes.writeIdByLocalId(a->localId()), 2u);
}

TEST_F(LocalNodeCapture, DistributingSendsASubtreeMadeWhileCaptureWasClosedOnceFromTheTop)
{
    // In this state a and b get monitors but are not introduced. distribute() on a catches up with
    // what is missing in both directions, the root above it and b below it.
    replica().setState(Korrin::Handshake);
    const auto a = addLocal(document->documentRoot(), "a");
    const auto b = addLocal(a->element(), "b");
    replica().setState(Korrin::Connected);
    a->distribute();
    // Known now: a second distribution sends nothing.
    a->distribute();
    expectSent({bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root")),
                bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-a", 2, 1, "a")),
                bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-b", 3, 2, "b"))});
    pump();
    EXPECT_EQ(client.server->receivedOn(2).size(), m_sentBefore);
    EXPECT_EQ(replica().objectMap().nodes.findObjectByWriteId(3), b);
}

TEST_F(LocalNodeCapture, ANodeIsIntroducedUnderTheHostItsMonitorRecorded)
{
    // Not attached yet: the monitor is told its host, as a node transaction does before the tree changes.
    auto* element = new Korrin::Element();
    element->setName("loose");
    element->setGuid("g-loose");
    auto monitor = std::make_shared<Korrin::NodeMonitor>(replica(), element->guid(), "loose");
    replica().objectMap().nodes.addItemByLocalId(element->id(), monitor);
    // No localNodeIntroduce() call follows, because monitor() introduces the node itself when
    // given the host's local id. Host 1 in the message comes from that id, as the element has no
    // host of its own yet.
    monitor->monitor(*element, true, rootMonitor()->localId());
    expectSent({bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root")),
                bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-loose", 2, 1, "loose"))});
    // It was never attached to the tree, so it still belongs to the test.
    delete element;
}

TEST_F(LocalNodeCapture, TheReservedNodesIntroduceWithTheirOwnMessages)
{
    auto* mine = new Korrin::Element();
    // This decides how the element is introduced: with the client's transient message and the name
    // from clientTransientNodeName() instead of the element's own.
    replica().setMyTransientNode(mine);
    auto mineMonitor = std::make_shared<Korrin::NodeMonitor>(replica(), "g-mine", mine->name());
    mineMonitor->monitor(mine);
    auto transientMonitor = replica().transientRootMonitor();
    ASSERT_TRUE(transientMonitor);
    EXPECT_TRUE(replica().localNodeIntroduce(transientMonitor));
    EXPECT_TRUE(replica().localNodeIntroduce(mineMonitor));
    const QByteArray transientType = replica().elementFactory()->typeNameOf(*replica().transientRoot());
    // Write ids go by the order of introduction, not by the kind of node: the transient root gets
    // 1 and the client's node 2. Both have host 0, and the document root is not introduced along
    // with them.
    expectSent({bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT, transientMonitor->guid(), 1,
                                   0, "transient_root", transientType)),
                bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_CLIENT_TRANSIENT_NODE, "g-mine", 2, 0,
                                   Korrin::DocumentConnectionInternal::clientTransientNodeName(17)))});
}

TEST_F(LocalNodeCapture, AClosedGateSendsNothing)
{
    struct Case {
        const char* name;
        std::function<void(Korrin::DocumentConnectionInternal&)> close;
    };
    // The last case closes the replica for good.
    const Case cases[] = {
        {"handshake", [](Korrin::DocumentConnectionInternal& r) { r.setState(Korrin::Handshake); }},
        {"closed", [](Korrin::DocumentConnectionInternal& r) { r.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.close(replica());
        // While the gate is closed the root's monitor watches the new node and sends nothing.
        Korrin::Element* host = replica().state() == Korrin::Handshake ? document->documentRoot() : nullptr;
        const auto node = addLocal(host, QByteArray("closed-") + c.name);
        EXPECT_FALSE(replica().localNodeIntroduce(node));
        EXPECT_FALSE(replica().localNodeHostChanged(node, rootMonitor() ? rootMonitor()->localId() : 0));
        replica().localNodeDeleted(node);
        // 0 is the answer for a node without a write id, so the refused calls have not used one
        // up.
        EXPECT_EQ(replica().objectMap().nodes.writeIdByLocalId(node->localId()), 0u);
        // Deleted before the gate opens again, so this deletion falls into the closed period as
        // well.
        delete node->element();
        if (replica().state() == Korrin::Handshake)
            replica().setState(Korrin::Connected);
    }
    pump();
    EXPECT_EQ(client.server->receivedOn(2).size(), m_sentBefore);
}

TEST_F(LocalNodeCapture, AnIntroductionThatCannotBeMadeIsRefused)
{
    TestSupport::TraceCapture trace;
    // A detached node has no host to name.
    const auto detached = addLocal(nullptr, "detached");
    EXPECT_FALSE(replica().localNodeIntroduce(detached));
    // A host without a monitor cannot be introduced first.
    auto* orphanHost = new Korrin::Element();
    // Nothing watches this host, so addLocal() has to make the monitor for the node below it. That
    // node has a host, but one without an id that a message could carry.
    orphanHost->setName("orphan-host");
    const auto orphan = addLocal(orphanHost, "orphan");
    EXPECT_FALSE(replica().localNodeIntroduce(orphan));
    EXPECT_EQ(trace.count("DocumentConnectionInternal::localNodeIntroduce # host cannot be found"), 1);
    // A second monitor of one element conflicts with the first.
    const auto node = addLocal(nullptr, "twice");
    // One local id belongs to one monitor. The second one is turned away with an exception, both
    // when it starts watching and when it is introduced directly, and does not replace the first.
    auto other = std::make_shared<Korrin::NodeMonitor>(replica(), "g-other", "twice");
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { other->monitor(node->element()); }),
              "Guid already present in map B");
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { replica().localNodeIntroduce(other); }), "addItemByLocalId");
    pump();
    EXPECT_EQ(client.server->receivedOn(2).size(), m_sentBefore);
    // These elements are outside the document, so the test deletes them; the orphan goes with its
    // host.
    delete detached->element();
    delete node->element();
    delete orphanHost;
}

TEST_F(LocalNodeCapture, AMoveIntroducesWhatIsNewAndSendsTheWriteIds)
{
    const auto a = addLocal(document->documentRoot(), "a");
    const auto b = addLocal(nullptr, "b");
    // Covers the two introductions already sent, root and a, so the list below starts after them.
    sentSince(2);
    // b is new: its monitor introduces it under its new host, then moves it there.
    a->element()->addAttribute(b->element());
    a->element()->removeHost();
    // Host 2 and node 3 are a and b. Taking a out of the root then sends host 0 for node 2.
    expectSent({bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-b", 3, 2, "b")), bundleOf(hostChange(2, 3)),
                bundleOf(hostChange(0, 2))});
    // a has left the document by now, so the test deletes it, and b along with it.
    delete a->element();
}

TEST_F(LocalNodeCapture, AMoveToAHostWithoutMonitorIsSentWithoutHostAndLogged)
{
    const auto a = addLocal(document->documentRoot(), "a");
    sentSince(2);
    TestSupport::TraceCapture trace;
    // No monitor is known under this local id. The call still returns true, and the message
    // carries host 0.
    EXPECT_TRUE(replica().localNodeHostChanged(a, 123456789));
    EXPECT_EQ(trace.count("DocumentConnectionInternal::localNodeHostChanged # The new host is not there yet"), 1);
    expectSent({bundleOf(hostChange(0, 2))});
}

TEST_F(LocalNodeCapture, NodesUnderTheTransientRootNeverMove)
{
    const auto monitor = addLocal(replica().transientRoot(), "under-transient");
    EXPECT_FALSE(replica().localNodeHostChanged(monitor, rootMonitor()->localId()));
    pump();
    // The count covers addLocal() too, so a node under the transient root is not introduced when
    // it is added either.
    EXPECT_EQ(client.server->receivedOn(2).size(), m_sentBefore);
}

TEST_F(LocalNodeCapture, ADeletedSubtreeGoesOutOnceByTheGuidOfItsTopAndDropsTheLinks)
{
    const auto a = addLocal(document->documentRoot(), "a");
    const auto b = addLocal(a->element(), "b");
    sentSince(3);
    // The server deletes a's subtree with it: b's deletion would name a node it no longer has.
    delete a->element();
    expectSent({bundleOf(deleteByGuid("g-a"))});
    pump();
    EXPECT_EQ(client.server->receivedOn(2).size(), m_sentBefore);
    // The fixture still holds both monitors, so the empty lookups show that the map dropped its
    // links and not that the objects are gone.
    for (const char* guid : {"g-a", "g-b"})
        EXPECT_EQ(replica().objectMap().nodes.findObjectByGuid(guid), nullptr) << guid;
    EXPECT_EQ(replica().objectMap().nodes.findObjectByWriteId(2), nullptr);
    EXPECT_EQ(replica().objectMap().nodes.findObjectByWriteId(3), nullptr);
    // The guid stays on record as deleted after the links are gone.
    EXPECT_TRUE(replica().hasNodeBeenDeleted("g-a"));
}

TEST_F(LocalNodeCapture, ChangesInsideALocalTransactionGoOutBetweenItsBeginAndEnd)
{
    const auto a = addLocal(document->documentRoot(), "a");
    const auto c = addLocal(document->documentRoot(), "c");
    sentSince(3);
    const uint64_t id = document->beginTransaction();
    // The root, a and c hold the ids 1, 2 and 3, so b becomes 4.
    const auto b = addLocal(a->element(), "b");
    // Moving a from the root to c makes two messages, host 0 and then host 3. Deleting c
    // afterwards sends only its own guid, although a and b go with it.
    c->element()->addAttribute(a->element());
    delete c->element();
    pump();
    // The changes are captured but held back, so pumping the connection must not bring anything
    // out before endTransaction().
    EXPECT_EQ(client.server->receivedOn(2).size(), m_sentBefore);
    document->endTransaction(id);
    expectSent({bundleOf(Korrin::MessageTransactionBegin(id)),
                bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-b", 4, 2, "b")), bundleOf(hostChange(0, 2)),
                bundleOf(hostChange(3, 2)), bundleOf(deleteByGuid("g-c")),
                bundleOf(Korrin::MessageTransactionEnd(id, 0))});
}

} // namespace
