#include "sync/ServerNodeIdMap.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include "brisko/TypeRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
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

// A writer's map of many nodes, named by read ids counting up with gaps (its attributes take the ids
// between) and by their GUIDs, some also introduced by the server: every id answers until its node is
// forgotten; a forgotten node's read id and GUID then lead to the node that takes them, and a second GUID
// of a node leads to it as long as the node is held.
TEST_F(ServerNodeIdMapTest, AWritersManyNodesKeepTheirIdsUntilForgottenAndTheirIdsAreTakenAgain)
{
    constexpr uint32_t kCount = 3000;
    std::vector<std::shared_ptr<ServerNode>> many;
    const auto readIdOf = [](uint32_t i) { return 11 * i + 1; };
    for (uint32_t i = 0; i < kCount; ++i) {
        many.push_back(std::make_shared<ServerNode>(document.get()));
        many.back()->name = "m" + QByteArray::number(i);
        many.back()->guid = "mg" + QByteArray::number(i);
        root->addChildNode(many.back(), false);
        first.addItemByReadId(readIdOf(i), many.back()->guid, many.back()->id(), many.back());
        if (i % 3 == 0)
            introduce(first, many.back(), 20000 + i);
    }
    first.addItemByReadId(readIdOf(7), "mg7-second", many[7]->id(), many[7]);
    ASSERT_EQ(kCount, first.size());
    for (uint32_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(many[i], first.findObjectByReadId(readIdOf(i)));
        ASSERT_EQ(readIdOf(i), first.readIdByLocalId(*many[i]));
        ASSERT_EQ(many[i], first.findObjectByGuid(many[i]->guid));
        ASSERT_EQ(i % 3 == 0 ? 20000 + i : 0, first.writeIdByLocalId(*many[i]));
        ASSERT_EQ(i % 3 == 0 ? 20000 + i : 0, many[i]->subscriberWriteId(0));
    }
    EXPECT_EQ(many[7], first.findObjectByGuid("mg7-second"));
    EXPECT_EQ(nullptr, first.findObjectByReadId(2)) << "an id between the nodes' names none";

    for (uint32_t i = 0; i < kCount; i += 2)
        first.eraseByLocalId(*many[i]);
    for (uint32_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const bool kept = i % 2 == 1;
        ASSERT_EQ(kept ? many[i] : nullptr, first.findObjectByReadId(readIdOf(i)));
        ASSERT_EQ(kept ? many[i] : nullptr, first.findObjectByGuid(many[i]->guid));
        ASSERT_EQ(kept && i % 3 == 0 ? 20000 + i : 0, many[i]->subscriberWriteId(0));
    }
    EXPECT_EQ(many[7], first.findObjectByGuid("mg7-second"));
    EXPECT_EQ(kCount / 2, first.size());

    // The read id and GUID of a forgotten node lead to the node that takes them, not to the old one.
    const auto successor = std::make_shared<ServerNode>(document.get());
    successor->name = "successor";
    successor->guid = many[4]->guid;
    root->addChildNode(successor, false);
    first.addItemByReadId(readIdOf(4), successor->guid, successor->id(), successor);
    EXPECT_EQ(successor, first.findObjectByReadId(readIdOf(4)));
    EXPECT_EQ(successor, first.findObjectByGuid("mg4"));
    EXPECT_EQ(0u, first.readIdByLocalId(*many[4]));

    // A GUID bound to another node leaves the node it led to, which keeps its other GUID.
    first.addItemByReadId(readIdOf(9), "mg7-second", many[9]->id(), many[9]);
    EXPECT_EQ(many[9], first.findObjectByGuid("mg7-second"));
    EXPECT_EQ(many[7], first.findObjectByGuid("mg7"));
    first.eraseByLocalId(*many[9]);
    EXPECT_EQ(nullptr, first.findObjectByGuid("mg7-second"));
    EXPECT_EQ(many[7], first.findObjectByGuid("mg7"));
    first.eraseByLocalId(*many[7]);
    EXPECT_EQ(nullptr, first.findObjectByGuid("mg7"));
}

// A node named by read id 0 that then takes another read id stays reachable by both; once it is forgotten,
// the node that takes its place in the map answers neither.
TEST_F(ServerNodeIdMapTest, AForgottenNodesReadIdsLeadNowhereOnceAnotherNodeTakesItsPlace)
{
    first.addItemByReadId(0, "g0", nodes[0]->id(), nodes[0]);
    first.addItemByReadId(5, "g0", nodes[0]->id(), nodes[0]);
    EXPECT_EQ(nodes[0], first.findObjectByReadId(0));
    EXPECT_EQ(nodes[0], first.findObjectByReadId(5));
    first.eraseByLocalId(*nodes[0]);
    first.addItemByReadId(9, "g1", nodes[1]->id(), nodes[1]);
    for (const uint32_t readId : {0u, 5u}) {
        SCOPED_TRACE(readId);
        EXPECT_EQ(nullptr, first.findObjectByReadId(readId));
    }
    EXPECT_EQ(nodes[1], first.findObjectByReadId(9));
    first.addItemByReadId(0, "g2", nodes[2]->id(), nodes[2]);
    EXPECT_EQ(nodes[2], first.findObjectByReadId(0));
}

// A node the client named stays answerable by its read id and GUID after the server dropped it from the
// tree, until the client's map forgets it: the map holds it; a conflict on its ids changes nothing.
TEST_F(ServerNodeIdMapTest, ANodeTheServerDroppedStaysAnswerableUntilForgotten)
{
    auto dropped = std::make_shared<ServerNode>(document.get());
    dropped->name = "dropped";
    dropped->guid = "gd";
    root->addChildNode(dropped, false);
    first.addItemByReadId(70, "gd", dropped->id(), dropped);
    first.addItemByReadId(71, "g0", nodes[0]->id(), nodes[0]);
    root->removeChildNode("dropped");
    const std::weak_ptr<ServerNode> weak = dropped;
    dropped.reset();
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock(), first.findObjectByReadId(70));
    EXPECT_EQ(weak.lock(), first.findObjectByGuid("gd"));

    struct Conflict
    {
        const char* name;
        uint32_t readId;
        uint64_t localId;
        const char* text;
    };
    const std::vector<Conflict> conflicts{
        {"a bound read id for another node", 70, nodes[1]->id(), "addItemByReadId A2"},
        {"a new read id on a local id that holds another node", 72, nodes[0]->id(), "addItemByReadId B2"},
    };
    for (const Conflict& c : conflicts) {
        SCOPED_TRACE(c.name);
        try {
            first.addItemByReadId(c.readId, "g1", c.localId, nodes[1]);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(c.text, e.what());
        }
        EXPECT_EQ(weak.lock(), first.findObjectByReadId(70));
        EXPECT_EQ(nodes[0], first.findObjectByReadId(71));
        EXPECT_EQ(nullptr, first.findObjectByReadId(72));
        EXPECT_EQ(nullptr, first.findObjectByGuid("g1"));
        EXPECT_EQ(2u, first.size());
    }

    first.eraseByLocalId(*weak.lock());
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(nullptr, first.findObjectByReadId(70));
    EXPECT_EQ(nullptr, first.findObjectByGuid("gd"));
}

// Two nodes the client named that carry the same GUID: the GUID leads to the one bound last, and each node
// keeps its read id and its other GUIDs; forgetting either node leaves what leads to the other, and a node
// that comes into a freed place is found by its own GUID alone.
TEST_F(ServerNodeIdMapTest, AGuidTwoNodesCarryLeadsToTheLastOneBoundUntilItIsForgotten)
{
    const auto twin = std::make_shared<ServerNode>(document.get());
    twin->name = "twin";
    twin->guid = nodes[0]->guid;
    root->addChildNode(twin, false);
    first.addItemByReadId(10, nodes[0]->guid, nodes[0]->id(), nodes[0]);
    first.addItemByReadId(10, "g0-second", nodes[0]->id(), nodes[0]);
    first.addItemByReadId(20, twin->guid, twin->id(), twin);
    EXPECT_EQ(twin, first.findObjectByGuid("g0"));
    EXPECT_EQ(nodes[0], first.findObjectByGuid("g0-second"));
    EXPECT_EQ(nodes[0], first.findObjectByReadId(10));

    // The twin's own GUID taken as another node's second GUID, and given back to the twin.
    first.addItemByReadId(30, nodes[1]->guid, nodes[1]->id(), nodes[1]);
    first.addItemByReadId(30, "g0", nodes[1]->id(), nodes[1]);
    EXPECT_EQ(nodes[1], first.findObjectByGuid("g0"));
    first.addItemByReadId(20, "g0", twin->id(), twin);
    EXPECT_EQ(twin, first.findObjectByGuid("g0"));
    EXPECT_EQ(nodes[1], first.findObjectByGuid("g1"));

    first.eraseByLocalId(*nodes[0]);
    EXPECT_EQ(twin, first.findObjectByGuid("g0"));
    EXPECT_EQ(nullptr, first.findObjectByGuid("g0-second"));
    EXPECT_EQ(nullptr, first.findObjectByReadId(10));
    first.eraseByLocalId(*twin);
    EXPECT_EQ(nullptr, first.findObjectByGuid("g0"));
    EXPECT_EQ(nodes[1], first.findObjectByGuid("g1"));

    first.addItemByReadId(40, nodes[2]->guid, nodes[2]->id(), nodes[2]);
    first.addItemByReadId(50, nodes[0]->guid, nodes[0]->id(), nodes[0]);
    for (const auto& node : {nodes[0], nodes[1], nodes[2]}) {
        SCOPED_TRACE(node->guid.constData());
        EXPECT_EQ(node, first.findObjectByGuid(node->guid));
    }
    EXPECT_EQ(3u, first.size());
}

// A client's nodes bound by read id, one of them renamed while bound, then forgotten in every way a map
// forgets them (one by one, all at once, the map going): nothing is left that leads to a node or reads it.
TEST_F(ServerNodeIdMapTest, ForgottenNodesLeaveNothingBehindHoweverTheMapForgetsThem)
{
    std::vector<std::weak_ptr<ServerNode>> weak;
    {
        ServerNodeIdMap writer;
        writer.setSlot(1, document);
        std::vector<std::shared_ptr<ServerNode>> many;
        for (uint32_t i = 0; i < 200; ++i) {
            many.push_back(std::make_shared<ServerNode>(document.get()));
            many.back()->name = "w" + QByteArray::number(i);
            many.back()->guid = "wg" + QByteArray::number(i);
            root->addChildNode(many.back(), false);
            writer.addItemByReadId(10 * i + 1, many.back()->guid, many.back()->id(), many.back());
            weak.push_back(many.back());
        }
        many[3]->guid = "wg3-renewed";
        writer.eraseByLocalId(*many[3]);
        EXPECT_EQ(nullptr, writer.findObjectByReadId(31));
        EXPECT_EQ(nullptr, writer.findObjectByGuid("wg3"));
        for (uint32_t i = 0; i < 200; ++i)
            root->removeChildNode("w" + QByteArray::number(i));
        many.clear();
        EXPECT_TRUE(weak[3].expired());
        EXPECT_FALSE(weak[4].expired()) << "the map holds the nodes its client named";

        // A new node in the freed place is found by its own GUID, the renamed one's by neither.
        {
            const auto successor = std::make_shared<ServerNode>(document.get());
            successor->guid = "wg3";
            writer.addItemByReadId(5000, successor->guid, successor->id(), successor);
            EXPECT_EQ(successor, writer.findObjectByGuid("wg3"));
            EXPECT_EQ(nullptr, writer.findObjectByGuid("wg3-renewed"));
            weak.push_back(successor);
        }

        writer.clear();
        EXPECT_EQ(0u, writer.size());
        EXPECT_EQ(nullptr, writer.findObjectByGuid("wg4"));
        for (const auto& gone : weak)
            EXPECT_TRUE(gone.expired());

        const auto kept = std::make_shared<ServerNode>(document.get());
        kept->guid = "kept";
        writer.addItemByReadId(7, kept->guid, kept->id(), kept);
        EXPECT_EQ(kept, writer.findObjectByGuid("kept"));
        weak.push_back(kept);
    }
    EXPECT_TRUE(weak.back().expired());
}

} // namespace
} // namespace Korrin
