#include "ostrel/AttributeT.h"
#include "ostrel/Node.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Ostrel::Attribute;
using Ostrel::Node;

// A node with two member attributes, as the element classes declare theirs.
class MemberNode : public Node
{
public:
    explicit MemberNode(QByteArray name = "node") : Node(nullptr, std::move(name)) {}

    Ostrel::AttributeT<int> x{this, "x"};
    Ostrel::AttributeT<int> y{this, "y"};
};

// Records "<listener> <attribute name> <role>" for every call it hears.
struct Log
{
    std::vector<std::string> lines;

    Attribute::Listener listener(const std::string& who)
    {
        return [this, who](Attribute* a, int role) {
            lines.push_back(who + " " + a->name().toStdString() + " " + std::to_string(role));
        };
    }
};

// One listener on the node hears its direct attributes change, leave and go, after their own listeners;
// a grandchild's change and a role outside the mask reach it not.
TEST(NodeChildAttributeListenerTest, HearsEveryDirectAttributeAfterItsOwnListeners)
{
    Log log;
    auto node = std::make_unique<MemberNode>();
    auto* owned = new MemberNode("owned");
    node->addAttribute(owned);
    auto* loose = new Ostrel::AttributeT<int>(nullptr, "loose");
    node->addAttribute(loose);
    node->x.addListener(log.listener("own"), Attribute::ROLE_ALL);
    node->addChildAttributeListener(log.listener("node"), Attribute::ROLE_ALL);
    node->addChildAttributeListener(log.listener("deletions"), Attribute::ROLE_DELETE);

    node->x.setValue(4);
    node->y.setValue(5);
    owned->x.setValue(6);
    loose->removeHost();
    loose->setValue(7);
    delete loose;
    EXPECT_EQ(log.lines, (std::vector<std::string>{"own x 2", "node x 2", "node y 2", "node loose 4"}));

    log.lines.clear();
    node.reset();
    // Members go first, with the node still their host; the owned child after the node's own deletion.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"node y 1", "deletions y 1", "own x 1", "node x 1", "deletions x 1",
                                                   "node owned 1", "deletions owned 1"}));
}

// A listener may remove itself and a later one while it runs, and add one that hears from the next event.
TEST(NodeChildAttributeListenerTest, ListenersMayChangeTheListWhileTheyRun)
{
    Log log;
    MemberNode node;
    int64_t later = -1;
    int64_t self = -1;
    self = node.addChildAttributeListener(
        [&](Attribute* a, int role) {
            log.listener("first")(a, role);
            node.removeChildAttributeListener(self);
            node.removeChildAttributeListener(later);
            node.addChildAttributeListener(log.listener("added"), Attribute::ROLE_CHANGE);
        },
        Attribute::ROLE_CHANGE);
    later = node.addChildAttributeListener(log.listener("later"), Attribute::ROLE_CHANGE);
    node.x.setValue(1);
    node.x.setValue(2);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"first x 2", "added x 2"}));

    log.lines.clear();
    const int64_t throwing = node.addChildAttributeListener([](Attribute*, int) { throw std::runtime_error("x"); },
                                                            Attribute::ROLE_CHANGE);
    EXPECT_THROW(node.y.setValue(3), std::runtime_error);
    node.removeChildAttributeListener(throwing);
    node.y.setValue(4);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"added y 2", "added y 2"}));
}

} // namespace
