// Real clients of this library editing one stored document through a real server over TCP loopback:
// every local change reaches the server and the other replicas, and after a run every replica's tree
// equals the server's.
#include "RealServerTestSupport.h"

#include "support/TcpRelay.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace ClientTest;

namespace {

class RealServerCanvas : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started);
        stored = server.storeDocument();
    }

    void TearDown() override { clients.clear(); }

    QUrl serverUrl()
    {
        QUrl url;
        url.setScheme(QStringLiteral("tcp"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(server.port());
        return url;
    }

    RealClient& addClient(const QUrl& url, bool autoReconnect = false)
    {
        clients.push_back(std::make_unique<RealClient>(url, autoReconnect));
        RealClient& client = *clients.back();
        EXPECT_TRUE(client.waitConnected()) << client.connection->latestErrorString().toStdString();
        EXPECT_TRUE(client.subscribe(stored->id()));
        return client;
    }

    TreeShape serverShape() const { return shapeOf(stored->rootNode().get()); }

    // Pumps every client until each replica's tree equals the server's and that tree is the wanted one.
    bool converged(const std::function<bool(const TreeShape&)>& wanted)
    {
        const bool done = waitFor([&] {
            for (auto& client : clients)
                client->manager->update();
            const TreeShape expected = serverShape();
            if (!wanted(expected))
                return false;
            for (auto& client : clients) {
                if (shapeOf(client->root()) != expected)
                    return false;
            }
            return true;
        });
        if (!done) {
            ADD_FAILURE() << "server: " << describe(serverShape());
            for (auto& client : clients)
                ADD_FAILURE() << "client: " << describe(shapeOf(client->root()));
        }
        return done;
    }

    static bool hasNode(const TreeShape& shape, const QByteArray& name, const QByteArray& hostGuid)
    {
        for (const auto& [guid, host, entryName] : shape) {
            if (entryName == name && host == hostGuid)
                return true;
        }
        return false;
    }

    RealServer server;
    std::shared_ptr<Korrin::ServerDocument> stored;
    std::vector<std::unique_ptr<RealClient>> clients;
};

TEST_F(RealServerCanvas, TwoClientsSeeEachOthersIntroductionsMovesAndDeletions)
{
    RealClient& a = addClient(serverUrl());
    RealClient& b = addClient(serverUrl());
    ASSERT_TRUE(a.root() && b.root());
    EXPECT_EQ(a.root()->guid(), stored->rootNode()->guid);

    Korrin::Element* frame = a.addNode(*a.root(), "frame");
    Korrin::Element* label = a.addNode(*frame, "label");
    a.addNode(*a.root(), "other");
    ASSERT_TRUE(converged([&](const TreeShape& s) { return s.size() == 3 && hasNode(s, "label", frame->guid()); }));

    // b moves the label to the top and deletes the frame.
    Korrin::Element* bLabel = b.document->findElementByGuid(label->guid());
    // a's frame is deleted below by b: keep its guid, not the element.
    const QByteArray frameGuid = frame->guid();
    Korrin::Element* bFrame = b.document->findElementByGuid(frameGuid);
    ASSERT_TRUE(bLabel && bFrame);
    b.moveNode(*bLabel, *b.root());
    b.deleteNode(bFrame);
    ASSERT_TRUE(converged([&](const TreeShape& s) { return s.size() == 2 && hasNode(s, "label", stored->rootNode()->guid); }));
    EXPECT_EQ(a.document->findElementByGuid(frameGuid), nullptr);
}

TEST_F(RealServerCanvas, ThreeClientsMakingRandomEditsFromAFixedSeedConverge)
{
    for (int i = 0; i < 3; ++i)
        addClient(serverUrl());
    std::mt19937 random(20261215);
    int created = 0;
    // Rounds of edits by one client at a time; after each round every replica equals the server's tree.
    for (int round = 0; round < 12; ++round) {
        RealClient& client = *clients[random() % clients.size()];
        for (int edit = 0; edit < 6; ++edit) {
            std::vector<Korrin::Element*> nodes;
            std::function<void(Korrin::Element&)> collect = [&](Korrin::Element& host) {
                for (Ostrel::Attribute* child : host.attributes()) {
                    if (auto* element = dynamic_cast<Korrin::Element*>(child)) {
                        nodes.push_back(element);
                        collect(*element);
                    }
                }
            };
            collect(*client.root());
            const unsigned kind = nodes.size() < 3 ? 0 : random() % 4;
            if (kind <= 1) {
                Korrin::Element* host = nodes.empty() || random() % 3 == 0 ? client.root() : nodes[random() % nodes.size()];
                client.addNode(*host, "n" + QByteArray::number(++created));
            } else if (kind == 2) {
                Korrin::Element* node = nodes[random() % nodes.size()];
                Korrin::Element* host = client.root();
                // A new host that is neither the node nor below it, and holds no child of its name.
                for (Korrin::Element* candidate : nodes) {
                    if (random() % 2 && candidate != node && !candidate->hasAncestor(node)
                        && !candidate->attribute(node->name()))
                        host = candidate;
                }
                if (host != node->host() && !host->attribute(node->name()))
                    client.moveNode(*node, *host);
            } else {
                client.deleteNode(nodes[random() % nodes.size()]);
            }
        }
        SCOPED_TRACE(round);
        ASSERT_TRUE(converged([](const TreeShape&) { return true; }));
    }
    EXPECT_GE(serverShape().size(), 3u);
}

// About 6 s: the resumption waits for the connection's fixed reconnect delay.
TEST_F(RealServerCanvas, AResumedConnectionKeepsItsDocumentAndIds)
{
    TestSupport::TcpRelay relay(server.port());
    RealClient& a = addClient(relay.url(), true);
    RealClient& b = addClient(serverUrl());
    const uint32_t connectionId = a.connection->connectionId();
    Korrin::Element* before = a.addNode(*a.root(), "before");
    ASSERT_TRUE(converged([](const TreeShape& s) { return s.size() == 1; }));
    const uint32_t writeId = a.replica().objectMap().nodes.writeIdByLocalId(before->id());

    relay.cut();
    ASSERT_TRUE(waitFor([&] {
        a.manager->update();
        return a.connection->state() != Korrin::Connected;
    }));
    ASSERT_TRUE(waitFor([&] {
        a.manager->update();
        b.manager->update();
        return a.connection->state() == Korrin::Connected;
    }));
    EXPECT_EQ(a.connection->connectionId(), connectionId);
    EXPECT_EQ(a.document->documentRoot(), a.root());
    EXPECT_EQ(a.replica().objectMap().nodes.writeIdByLocalId(before->id()), writeId);

    // Changes on both sides after the resumption still meet.
    Korrin::Element* after = a.addNode(*before, "after");
    b.addNode(*b.root(), "from-b");
    ASSERT_TRUE(converged([&](const TreeShape& s) { return s.size() == 3 && hasNode(s, "after", before->guid()); }));
    EXPECT_EQ(a.replica().objectMap().nodes.writeIdByLocalId(after->id()), writeId + 1);
}

} // namespace
