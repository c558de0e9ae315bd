#include "sync/ServerNodeIdMap.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include "brisko/TypeRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Korrin {
namespace {

// Subscribers' node maps of one canvas, where the server's write ids live under each subscriber's slot
// and the client's own read ids in holders.
class ServerNodeIdMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root->guid = "root";
        document->setRootNode(root);
        for (int i = 0; i < 3; ++i) {
            nodes.push_back(std::make_shared<ServerNode>(document.get()));
            nodes.back()->name = "n" + QByteArray::number(i);
            nodes.back()->guid = "g" + QByteArray::number(i);
            root->addChildNode(nodes.back(), false);
        }
        first.setSlot(0, document);
    }

    void introduce(ServerNodeIdMap& map, const std::shared_ptr<ServerNode>& node, uint32_t writeId)
    {
        map.addItemByWriteId(writeId, node->guid, node->id(), node);
    }

    Brisko::TypeRegistry registry;
    std::shared_ptr<ServerDocument> document = ServerDocument::create(registry, nullptr);
    std::shared_ptr<ServerNode> root = std::make_shared<ServerNode>(document.get());
    std::vector<std::shared_ptr<ServerNode>> nodes;
    ServerNodeIdMap first;
};

// A node the server introduced that the client then names by its own read id keeps the server's write id
// and its GUID; forgetting it drops every id.
TEST_F(ServerNodeIdMapTest, ClientsOwnIdsMixWithTheServersIds)
{
    introduce(first, nodes[0], 1);
    introduce(first, nodes[1], 2);
    EXPECT_EQ(2u, first.size());
    EXPECT_EQ(nodes[0], first.findObjectByGuid("g0"));
    EXPECT_EQ(nullptr, first.findObjectByGuid("g2"));

    first.addItemByReadId(50, "g0", nodes[0]->id(), nodes[0]);
    first.addItemByReadId(51, "g2", nodes[2]->id(), nodes[2]);
    EXPECT_EQ(3u, first.size());
    EXPECT_EQ(nodes[0], first.findObjectByReadId(50));
    EXPECT_EQ(1u, first.writeIdByLocalId(*nodes[0]));
    EXPECT_EQ(50u, first.readIdByLocalId(*nodes[0]));
    EXPECT_EQ(nodes[0], first.findObjectByGuid("g0"));
    EXPECT_EQ(nodes[2], first.findObjectByGuid("g2"));
    EXPECT_EQ(0u, first.writeIdByLocalId(*nodes[2]));

    // The server introduces the client's own node: the holder takes the write id, the slot its copy.
    introduce(first, nodes[2], 3);
    EXPECT_EQ(3u, first.writeIdByLocalId(*nodes[2]));
    EXPECT_EQ(3u, nodes[2]->subscriberWriteId(0));

    for (const auto& node : nodes)
        first.eraseByLocalId(*node);
    EXPECT_EQ(0u, first.size());
    for (const auto& node : nodes) {
        EXPECT_EQ(0u, first.writeIdByLocalId(*node)) << node->name.constData();
        EXPECT_EQ(0u, node->subscriberWriteId(0)) << node->name.constData();
        EXPECT_EQ(nullptr, first.findObjectByGuid(node->guid)) << node->name.constData();
    }
    EXPECT_EQ(nullptr, first.findObjectByReadId(50));
}

// A subscriber that gives its slot back still answers from its map, and the next subscriber of that slot
// (a re-subscribe, or another client) starts with no id of the one before.
TEST_F(ServerNodeIdMapTest, ASlotGivenBackLeavesNothingForItsNextSubscriber)
{
    introduce(first, root, 1);
    introduce(first, nodes[0], 2);
    first.addItemByReadId(60, "g1", nodes[1]->id(), nodes[1]);
    first.setSlot(-1, document);
    EXPECT_EQ(1u, first.writeIdByLocalId(*root));
    EXPECT_EQ(2u, first.writeIdByLocalId(*nodes[0]));
    EXPECT_EQ(nodes[0], first.findObjectByGuid("g0"));
    EXPECT_EQ(nodes[1], first.findObjectByReadId(60));

    ServerNodeIdMap next;
    next.setSlot(0, document);
    for (const auto& node : {root, nodes[0], nodes[1]}) {
        EXPECT_EQ(0u, node->subscriberWriteId(0)) << node->guid.constData();
        EXPECT_EQ(0u, next.writeIdByLocalId(*node)) << node->guid.constData();
        EXPECT_EQ(nullptr, next.findObjectByGuid(node->guid)) << node->guid.constData();
    }
    introduce(next, nodes[0], 1);
    EXPECT_EQ(1u, next.writeIdByLocalId(*nodes[0]));
    EXPECT_EQ(2u, first.writeIdByLocalId(*nodes[0])) << "the first map is not under the slot any more";

    // Taking a slot again copies the map's ids under it; a map that is destroyed takes its ids away.
    {
        ServerNodeIdMap third;
        third.setSlot(1, document);
        introduce(third, nodes[2], 4);
        EXPECT_EQ(4u, nodes[2]->subscriberWriteId(1));
    }
    EXPECT_EQ(0u, nodes[2]->subscriberWriteId(1));
    first.setSlot(1, document);
    EXPECT_EQ(2u, nodes[0]->subscriberWriteId(1));
    EXPECT_EQ(2u, first.writeIdByLocalId(*nodes[0]));
}

// A deleted node's GUID given to a new node leads to the new node once that is introduced; a node that
// was forgotten after its GUID changed is not found under the GUID it was introduced with.
TEST_F(ServerNodeIdMapTest, AGuidOfADeletedNodeLeadsOnlyToItsNewNode)
{
    introduce(first, nodes[0], 1);
    first.eraseByLocalId(*nodes[0]);
    root->removeChildNode("n0");
    EXPECT_EQ(nullptr, first.findObjectByGuid("g0"));
    const auto successor = std::make_shared<ServerNode>(document.get());
    successor->name = "n0";
    successor->guid = "g0";
    root->addChildNode(successor, false);
    introduce(first, successor, 2);
    EXPECT_EQ(successor, first.findObjectByGuid("g0"));
    EXPECT_EQ(0u, first.writeIdByLocalId(*nodes[0]));

    introduce(first, nodes[1], 3);
    nodes[1]->guid = "g1-renewed";
    first.eraseByLocalId(*nodes[1]);
    EXPECT_EQ(nullptr, first.findObjectByGuid("g1"));
    EXPECT_EQ(nullptr, first.findObjectByGuid("g1-renewed"));
    EXPECT_EQ(1u, first.size());
}

} // namespace
} // namespace Korrin
