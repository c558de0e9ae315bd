// Real clients of this library editing one stored document at once while some of them are cut off
// mid-edit (their links aborted, as when a client process is killed) and new ones join: once the edits
// stop, every remaining replica holds the server's tree. A replica hears of an attribute of a node it no
// longer knows only when it deleted that node while another client still edited it.
#include "RealServerTestSupport.h"

#include "support/TcpRelay.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace ClientTest;

namespace {

struct Member
{
    std::unique_ptr<TestSupport::TcpRelay> relay;
    std::unique_ptr<RealClient> client;
};

class RealServerChurn : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started);
        stored = server.storeDocument();
    }

    void TearDown() override { members.clear(); }

    void join()
    {
        Member member;
        member.relay = std::make_unique<TestSupport::TcpRelay>(server.port());
        member.client = std::make_unique<RealClient>(member.relay->url());
        ASSERT_TRUE(member.client->subscribe(stored->id()));
        members.push_back(std::move(member));
    }

    void pumpAll()
    {
        for (Member& member : members)
            member.client->manager->update();
        QCoreApplication::processEvents();
    }

    static std::vector<TestNode*> nodesOf(Korrin::Element& host)
    {
        std::vector<TestNode*> nodes;
        for (Ostrel::Attribute* child : host.attributes()) {
            if (auto* node = dynamic_cast<TestNode*>(child)) {
                nodes.push_back(node);
                for (TestNode* below : nodesOf(*node))
                    nodes.push_back(below);
            }
        }
        return nodes;
    }

    // A new node with a count, a deletion (when deleting), or a first or later value of an attribute.
    void edit(RealClient& client, bool deleting)
    {
        std::vector<TestNode*> nodes = nodesOf(*client.root());
        const unsigned kind = nodes.size() < 4 ? 0 : random() % 4;
        if (kind == 0) {
            Korrin::Element* host = nodes.empty() || random() % 2 ? client.root() : nodes[random() % nodes.size()];
            auto* node = static_cast<TestNode*>(client.addNode(*host, "n" + QByteArray::number(++created)));
            node->count.setValue(int(random() % 1000));
        } else if (kind == 1 && deleting) {
            delete nodes[random() % nodes.size()];
        } else if (kind == 2) {
            nodes[random() % nodes.size()]->ratio.setValue(float(random() % 100) / 8.0f);
        } else {
            nodes[random() % nodes.size()]->count.setValue(int(random() % 1000));
        }
    }

    bool converged()
    {
        const bool done = waitFor([&] {
            pumpAll();
            const TreeShape expected = shapeOf(stored->rootNode().get());
            for (Member& member : members) {
                if (shapeOf(member.client->root()) != expected)
                    return false;
            }
            return true;
        });
        if (!done) {
            ADD_FAILURE() << "server: " << describe(shapeOf(stored->rootNode().get()));
            for (Member& member : members)
                ADD_FAILURE() << "client: " << describe(shapeOf(member.client->root()));
        }
        return done;
    }

    RealServer server;
    std::shared_ptr<Korrin::ServerDocument> stored;
    std::vector<Member> members;
    std::mt19937 random{20261228};
    int created = 0;
};

TEST_P(RealServerChurn, ClientsCutOffMidEditLeaveTheOthersWithTheServersTree)
{
    const bool deleting = GetParam();
    TestSupport::TraceCapture trace;
    for (int i = 0; i < 4; ++i)
        join();
    // Rounds of edits by several clients before any of them hears of the others'; every tenth round one
    // client is cut off and another joins.
    for (int round = 0; round < 60; ++round) {
        for (int step = 0; step < 4; ++step)
            edit(*members[random() % members.size()].client, deleting);
        pumpAll();
        if (round % 10 == 9) {
            const size_t cut = random() % members.size();
            members[cut].relay->cut();
            members.erase(members.begin() + long(cut));
            join();
        }
    }
    EXPECT_TRUE(converged());
    EXPECT_GT(created, 20);
    if (!deleting) {
        EXPECT_EQ(trace.count("Could not find monitor"), 0) << trace.text().constData();
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, RealServerChurn, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithDeletions" : "WithoutDeletions"; });

} // namespace
