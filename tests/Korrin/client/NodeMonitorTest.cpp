#include "DocumentReplicaTestSupport.h"
#include "RealServerTestSupport.h"

#include "client/DocumentMonitor.h"
#include "client/NodeMonitor.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeIntroduce.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace ClientTest;

namespace {

class Unregistered : public Korrin::Element
{
};

class FixedNode : public Korrin::Element
{
public:
    FixedNode() { setFlags(FLAG_IGNORE_HOST_CHANGES); }
};

// A connected replica holding the root the scripted server sent ("g-root", read id 1); the test builds
// local elements below it and watches the document monitor.
class NodeMonitorTest : public DocumentReplicaTest
{
protected:
    void SetUp() override
    {
        factory = std::make_shared<Korrin::ElementFactory>();
        factory->addFactory<TestNode>("test_node");
        factory->addFactory<FixedNode>("fixed_node");
        DocumentReplicaTest::SetUp();
        replica().setElementFactory(factory);
        serverSends([this] { return replica().isComplete(); }, Korrin::MessageDocumentBegin(),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root", "node"),
                    Korrin::MessageDocumentEnd());
        ASSERT_EQ(replica().state(), Korrin::Connected);
        root = document->documentRoot();
        monitor().onNodeAdded<TestNode>(owner, [this](TestNode* node) { log.push_back("added " + node->name()); });
        monitor().onNodeReparented<TestNode>(owner, [this](TestNode* node, int64_t previous) {
            log.push_back("moved " + node->name() + " from " + nameOf(previous));
        });
        monitor().onNodeDeleted<TestNode>(owner, [this](const QByteArray& name, int64_t host) {
            log.push_back("deleted " + name + " from " + nameOf(host));
        });
    }

    Korrin::DocumentMonitor& monitor() { return *document->documentMonitor(); }
    std::shared_ptr<Korrin::NodeMonitor> monitorOf(const Korrin::Element& element)
    {
        return replica().objectMap().nodes.findObjectByLocalId(element.id());
    }
    QByteArray nameOf(int64_t localId)
    {
        if (localId == 0)
            return "none";
        const auto found = replica().objectMap().nodes.findObjectByLocalId(localId);
        return found && found->element() ? found->element()->name() : "unknown";
    }

    template <typename T = TestNode>
    T* addLocal(Korrin::Element& host, const QByteArray& name)
    {
        auto* element = new T();
        element->setName(name);
        host.addAttribute(element);
        return element;
    }

    std::shared_ptr<Korrin::ElementFactory> factory;
    Korrin::Element* root = nullptr;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::vector<QByteArray> log;
};

TEST_F(NodeMonitorTest, ChildElementsAreWatchedOnceWithTheirTypeNameAndAreReportedAsAdded)
{
    auto* a = addLocal(*root, "a");
    const auto monitorA = monitorOf(*a);
    ASSERT_TRUE(monitorA);
    EXPECT_EQ(monitorA->typeName(), QByteArray("test_node"));
    EXPECT_EQ(monitorA->hostId(), root->id());
    EXPECT_EQ(monitorA->guid().size(), 36);
    EXPECT_EQ(a->guid(), monitorA->guid());
    // A second announcement of the same child keeps its monitor.
    root->addAttribute(a);
    EXPECT_EQ(monitorOf(*a), monitorA);

    // A subtree built before it is attached is watched whole.
    auto* b = new TestNode();
    b->setName("b");
    auto* c = addLocal(*b, "c");
    root->addAttribute(b);
    ASSERT_TRUE(monitorOf(*b));
    ASSERT_TRUE(monitorOf(*c));
    EXPECT_EQ(monitorOf(*c)->hostId(), b->id());
    EXPECT_EQ(log, (std::vector<QByteArray>{"added a", "added b", "added c"}));
}

TEST_F(NodeMonitorTest, GuidsGoFromTheMonitorElseFromTheElementElseBothGetAFreshOne)
{
    struct Case
    {
        const char* monitorGuid;
        const char* elementGuid;
        const char* expected; // empty: a fresh UUID
    };
    for (const Case& c : {Case{"g-mon", "g-elem", "g-mon"}, Case{"", "g-elem", "g-elem"}, Case{"", "", ""}}) {
        SCOPED_TRACE(std::string(c.monitorGuid) + "/" + c.elementGuid);
        Korrin::Element element;
        element.setGuid(c.elementGuid);
        auto watcher = std::make_shared<Korrin::NodeMonitor>(replica(), c.monitorGuid, "free");
        watcher->monitor(element, false, int64_t(77));
        EXPECT_EQ(watcher->hostId(), 77);
        EXPECT_EQ(element.guid(), watcher->guid());
        if (*c.expected)
            EXPECT_EQ(watcher->guid(), QByteArray(c.expected));
        else
            EXPECT_EQ(watcher->guid().size(), 36);
        EXPECT_EQ(replica().objectMap().nodes.findObjectByGuid(watcher->guid()), watcher);
        replica().eraseAllLinks(watcher);
    }
}

TEST_F(NodeMonitorTest, MovesAreReportedWithThePreviousHostUnlessTheElementIgnoresThem)
{
    auto* a = addLocal(*root, "a");
    auto* b = addLocal(*root, "b");
    auto* fixed = addLocal<FixedNode>(*root, "fixed");
    log.clear();
    b->addAttribute(a);
    EXPECT_EQ(monitorOf(*a)->hostId(), b->id());
    monitorOf(*a)->hostChanged();
    b->addAttribute(fixed);
    EXPECT_EQ(monitorOf(*fixed)->hostId(), root->id());
    // The platform's move detaches first: the element is reported leaving its host, then arriving.
    EXPECT_EQ(log, (std::vector<QByteArray>{"moved a from root", "moved a from none"}));
}

TEST_F(NodeMonitorTest, DeletionsAreReportedAndOnlyLocalOnesAreRecordedAsDeleted)
{
    TestSupport::TraceCapture trace;
    auto* local = addLocal(*root, "local");
    auto* remote = addLocal(*root, "remote");
    auto* unknown = addLocal<Unregistered>(*root, "plain");
    const QByteArray localGuid = local->guid();
    const QByteArray remoteGuid = remote->guid();
    const auto remoteMonitor = monitorOf(*remote);
    log.clear();
    delete local;
    remoteMonitor->deleteNode(Korrin::MessageNodeDeleteByGuid::Deleted);
    delete unknown;
    EXPECT_EQ(log, (std::vector<QByteArray>{"deleted local from root", "deleted remote from root"}));
    EXPECT_TRUE(replica().hasNodeBeenDeleted(localGuid));
    EXPECT_FALSE(replica().hasNodeBeenDeleted(remoteGuid));
    EXPECT_FALSE(replica().objectMap().nodes.findObjectByGuid(localGuid));
    EXPECT_FALSE(replica().objectMap().nodes.findObjectByGuid(remoteGuid));
    EXPECT_FALSE(remoteMonitor->element());
    EXPECT_EQ(trace.count("NodeMonitor # Failed to find typeid for \"\""), 1) << trace.text().constData();
}

TEST_F(NodeMonitorTest, TheLiveCountReturnsOnceTheMonitorsOfAClosedReplicaAreReleased)
{
    const int before = Korrin::NodeMonitor::totalNodeMonitorCount();
    auto* a = addLocal(*root, "a");
    addLocal(*a, "b");
    EXPECT_EQ(Korrin::NodeMonitor::totalNodeMonitorCount(), before + 2);
    delete a;
    pumpUntil([&] { return Korrin::NodeMonitor::totalNodeMonitorCount() == before; });
    EXPECT_EQ(Korrin::NodeMonitor::totalNodeMonitorCount(), before);
}

// Nodes the server adds reach the listeners of every subscribed client, for their exact class only.
TEST(NodeMonitorRealServer, NodesAddedOnTheServerReachTheListenersOfBothClients)
{
    RealServer server;
    ASSERT_TRUE(server.started);
    const auto stored = server.storeDocument({"a"});
    RealClient first(server.url());
    RealClient second(server.url());
    ASSERT_TRUE(first.subscribe(stored->id()));
    ASSERT_TRUE(second.subscribe(stored->id()));
    const auto owner = std::make_shared<int>(0);
    std::vector<QByteArray> heardFirst, heardSecond, heardBase;
    first.document->documentMonitor()->onNodeAdded<TestNode>(owner, [&](TestNode* n) { heardFirst.push_back(n->name()); });
    second.document->documentMonitor()->onNodeAdded<TestNode>(owner, [&](TestNode* n) { heardSecond.push_back(n->name()); });
    second.document->documentMonitor()->onNodeAdded<Korrin::Element>(owner, [&](Korrin::Element* n) {
        heardBase.push_back(n->name());
    });

    auto d = std::make_shared<Korrin::ServerNode>(stored.get());
    d->type = "test_node";
    d->guid = Korrin::generateUuid();
    d->name = "d";
    stored->rootNode()->addChildNode(d, true);
    const bool heard = waitFor([&] {
        first.manager->update();
        second.manager->update();
        return heardFirst.size() == 1 && heardSecond.size() == 1;
    });
    ASSERT_TRUE(heard);
    EXPECT_EQ(heardFirst, std::vector<QByteArray>{"d"});
    EXPECT_EQ(heardSecond, std::vector<QByteArray>{"d"});
    EXPECT_TRUE(heardBase.empty());
    ASSERT_TRUE(second.child("d"));
    EXPECT_EQ(second.child("d")->guid(), d->guid);
}

} // namespace
