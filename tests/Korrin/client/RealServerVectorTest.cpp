// Vector links in both directions through a real server over TCP loopback: an insert, a change and an
// erase made on one client's vector arrive on the other's, a whole-vector set goes the other way, and
// neither client sends back what it received.
#include "RealServerTestSupport.h"

#include "documents/ServerAttributeVectorContainer.h"
#include "ostrel/AttributeVectorContainer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ClientTest;

namespace {

// The client class of the stored type's child nodes, with their two vector attributes.
class TestChildNode : public TestNode
{
public:
    Ostrel::AttributeVectorContainer<Ferrow::ColorPMA> colors{this, "colors"};
    Ostrel::AttributeVectorContainer<Glenmar::BezierNode> path{this, "path"};
};

using Colors = std::vector<Ferrow::ColorPMA>;
using Path = std::vector<Glenmar::BezierNode>;

Glenmar::BezierNode bezier(float x)
{
    return Glenmar::BezierNode({x, 0, 0}, {x, 1, 0}, {x, 2, 0});
}

QByteArray bytesOf(const Colors& colors)
{
    return QByteArray(reinterpret_cast<const char*>(colors.data()), int(colors.size() * sizeof(Ferrow::ColorPMA)));
}

class RealServerVector : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started);
        stored = server.storeDocument();
        for (auto* client : {&a, &b}) {
            *client = std::make_unique<RealClient>(server.url());
            auto factory = std::make_shared<Korrin::ElementFactory>();
            factory->addFactory<TestNode>("test_node");
            factory->addFactory<TestChildNode>("test_child_node");
            (*client)->manager->setElementFactory(kNodeTestType, factory);
            ASSERT_TRUE((*client)->subscribe(stored->id()));
        }
    }

    // Pumps both clients until done holds.
    bool both(const std::function<bool()>& done)
    {
        return waitFor([&] {
            a->manager->update();
            b->manager->update();
            return done();
        });
    }

    TestChildNode* nodeOn(RealClient& client) { return dynamic_cast<TestChildNode*>(client.child("v")); }

    // The server's copy of the vector, or null.
    Korrin::ServerAttributeVectorContainer* onServer(const QByteArray& name)
    {
        const std::shared_ptr<Korrin::ServerNode> node = stored->rootNode()->childNode("v");
        const std::shared_ptr<Korrin::ServerAttribute> attribute = node ? node->childAttribute(name) : nullptr;
        return attribute ? attribute->asVectorContainerAttribute() : nullptr;
    }

    RealServer server;
    std::shared_ptr<Korrin::ServerDocument> stored;
    std::unique_ptr<RealClient> a;
    std::unique_ptr<RealClient> b;
};

TEST_F(RealServerVector, ElementEditsAndWholeSetsTravelBothWaysWithoutEcho)
{
    const Ferrow::ColorPMA red(1, 0, 0, 1);
    const Ferrow::ColorPMA green(0, 0.5f, 0, 0.5f);
    const Ferrow::ColorPMA blue(0, 0, 1, 1);

    // A new node with a filled vector goes to the server with its elements.
    auto* local = new TestChildNode();
    local->setName("v");
    local->colors.storage() = {red};
    a->root()->addAttribute(local);
    ASSERT_TRUE(both([&] { return nodeOn(*b) && nodeOn(*b)->colors.values() == Colors{red}; }));

    local->colors.insertAt(1, green);
    ASSERT_TRUE(both([&] { return nodeOn(*b)->colors.values() == Colors{red, green}; }));
    local->colors.setAt(0, blue);
    ASSERT_TRUE(both([&] { return nodeOn(*b)->colors.values() == Colors{blue, green}; }));
    local->colors.eraseAt(1);
    ASSERT_TRUE(both([&] { return nodeOn(*b)->colors.values() == Colors{blue}; }));
    local->path.insertAt(0, bezier(1));
    ASSERT_TRUE(both([&] { return nodeOn(*b)->path.values() == Path{bezier(1)}; }));

    // The other way: b's whole set reaches a. Anything b had sent back of what it received was sent before
    // this set on the same stream, so it has reached a by now too.
    nodeOn(*b)->path.replaceAll({bezier(2), bezier(3)});
    ASSERT_TRUE(both([&] { return local->path.values() == Path{bezier(2), bezier(3)}; }));

    EXPECT_EQ(local->colors.values(), Colors{blue});
    EXPECT_EQ(nodeOn(*b)->colors.values(), Colors{blue});
    EXPECT_EQ(nodeOn(*b)->path.values(), (Path{bezier(2), bezier(3)}));
    Korrin::ServerAttributeVectorContainer* colors = onServer("colors");
    ASSERT_NE(colors, nullptr);
    EXPECT_EQ(colors->count(), 1u);
    EXPECT_EQ(colors->elements().toHex(), bytesOf({blue}).toHex());
    ASSERT_NE(onServer("path"), nullptr);
    EXPECT_EQ(onServer("path")->count(), 2u);
}

} // namespace
