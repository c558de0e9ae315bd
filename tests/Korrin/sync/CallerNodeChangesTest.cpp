// Nodes added to a canvas, removed from it and moved within it for a caller with no connection to the canvas,
// on a server without storage with one client subscribed over TCP: an accepted node, with its values in their
// order, reaches the client, a removed one leaves it and a moved one changes its host for it; a refused change
// (with the text a client's commit gets for the same condition) changes nothing and the client hears nothing.
#include "NodeActionFixture.h"

#include "sync/CallerNodeChanges.h"

#include "brisko/ValueTypeId.h"
#include "protocol/MessageType.h"

#include <functional>

using namespace Korrin;

namespace {

class CallerNodeChangesTest : public NodeActionFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started);
        document = makeDocument("canvas-1");
        kept = node(*document, "kept");
        kept->addChildAttribute(text(*document, "text", QStringLiteral("kept text")), false);
        document->rootNode()->addChildNode(kept, false);
        child = node(*document, "child");
        kept->addChildNode(child, false);
        other = logIn(Transport::Tcp);
        otherLink = subscribe(*connection(0), document, 1);
        ASSERT_TRUE(other->waitForMessage(2, MESSAGE_DOCUMENT_END));
        other->clear();
    }

    // A caller who may edit the canvas, as a REST caller with the right to edit is seen.
    ServerChangePermissions::Subject editor() const
    {
        ServerChangePermissions::Subject subject;
        subject.documentType = document->documentType();
        subject.storageLess = true;
        subject.user = &connection(0)->actingUser();
        return subject;
    }

    static std::vector<CallerNodeChanges::Value> noteValues(const QString& text, const QString& points)
    {
        return {{"text", Brisko::ValueTypeId::Text, NodeSyncWire::text(text)},
                {"points", Brisko::ValueTypeId::Text, NodeSyncWire::text(points)}};
    }

    // The node and attribute messages the subscribed client was sent, once everything before a flush arrived.
    std::vector<MessageType> heard(int32_t flushId)
    {
        settle(*other, flushId);
        std::vector<MessageType> types;
        for (const auto& m : other->messages(2)) {
            if (m.type == MESSAGE_NODE_INTRODUCE || m.type == MESSAGE_NODE_DELETE_BY_GUID ||
                m.type == MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE || m.type == MESSAGE_ATTRIBUTE_SIMPLE_CHANGE ||
                m.type == MESSAGE_NODE_HOST_CHANGE)
                types.push_back(MessageType(m.type));
        }
        other->clear();
        return types;
    }

    std::shared_ptr<ServerDocument> document;
    std::shared_ptr<ServerNode> kept;
    std::shared_ptr<ServerNode> child;
};

TEST_F(CallerNodeChangesTest, AnAddedNodeWithItsValuesAndARemovedSubtreeReachEverySubscriber)
{
    CallerNodeChanges changes(document, editor());
    EXPECT_FALSE(changes.addNode(document->rootNode(), "note", "guid-new",
                                 noteValues(QStringLiteral("new text"), QStringLiteral("new points"))));
    const std::shared_ptr<ServerNode> added = document->rootNode()->childNode("guid-new");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->guid, QByteArray("guid-new"));
    EXPECT_EQ(added->type, QByteArray("note"));
    ASSERT_TRUE(added->isAttached());
    // The values in the order given, each as given.
    std::vector<QByteArray> names;
    for (const auto& [name, attribute] : added->attributes())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<QByteArray>{"text", "points"}));
    EXPECT_EQ(added->childAttribute("points")->asSimpleAttribute()->value<QString>(), QStringLiteral("new points"));
    EXPECT_EQ(heard(1), (std::vector<MessageType>{MESSAGE_NODE_INTRODUCE, MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE,
                                                  MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE}));

    // A node with a child leaves with its subtree; the client hears of the node's deletion.
    EXPECT_FALSE(changes.removeNode(kept));
    EXPECT_FALSE(document->rootNode()->childNode("kept"));
    EXPECT_FALSE(kept->isAttached());
    EXPECT_FALSE(child->isAttached());
    EXPECT_TRUE(document->hasNodeBeenDeleted("guid-kept"));
    EXPECT_EQ(heard(2), std::vector<MessageType>{MESSAGE_NODE_DELETE_BY_GUID});
    // Its guid does not come back.
    const auto again = changes.addNode(document->rootNode(), "note", "guid-kept", {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, CallerNodeChanges::Refusal::Deleted);
    EXPECT_FALSE(document->rootNode()->childNode("guid-kept"));
}

TEST_F(CallerNodeChangesTest, AMovedNodeTakesItsSubtreeAlongAndReachesEverySubscriber)
{
    CallerNodeChanges changes(document, editor());
    const std::shared_ptr<ServerNode> grandchild = node(*document, "grandchild");
    child->addChildNode(grandchild, false);
    // The child, with its own child, out of its parent onto the root.
    EXPECT_FALSE(changes.checkMove(child, document->rootNode()));
    EXPECT_FALSE(changes.moveNode(child, document->rootNode()));
    EXPECT_EQ(document->rootNode()->childNode("child"), child);
    EXPECT_TRUE(kept->children().empty());
    EXPECT_EQ(child->parent(), document->rootNode());
    EXPECT_TRUE(grandchild->isAttached());
    EXPECT_EQ(heard(1), std::vector<MessageType>{MESSAGE_NODE_HOST_CHANGE});
    // Back under a node beside it; a move to the parent it has changes nothing and is heard of by no one.
    EXPECT_FALSE(changes.moveNode(child, kept));
    EXPECT_EQ(kept->childNode("child"), child);
    EXPECT_FALSE(document->rootNode()->childNode("child"));
    EXPECT_EQ(heard(2), std::vector<MessageType>{MESSAGE_NODE_HOST_CHANGE});
    EXPECT_FALSE(changes.moveNode(child, kept));
    EXPECT_TRUE(heard(3).empty());
}

TEST_F(CallerNodeChangesTest, ARefusedChangeChangesNothingAndIsRefusedWithTheCommitsText)
{
    using Refusal = CallerNodeChanges::Refusal;
    const QByteArray undecodable("\xff\xff\xff\xff\x01", 5);
    struct Case
    {
        const char* name;
        // Readies the caller and makes the change, returning its refusal.
        std::function<std::optional<Refusal>(ServerChangePermissions::Subject&)> change;
        Refusal::Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"a viewer's new node",
         [&](ServerChangePermissions::Subject& caller) {
             caller.viewOnly = true;
             return CallerNodeChanges(document, caller).addNode(document->rootNode(), "note", "guid-a", {});
         },
         Refusal::PermissionDenied, "Permission denied"},
        {"a viewer's removal",
         [&](ServerChangePermissions::Subject& caller) {
             caller.viewOnly = true;
             return CallerNodeChanges(document, caller).removeNode(kept);
         },
         Refusal::PermissionDenied, "Permission denied"},
        {"a value that does not decode",
         [&](ServerChangePermissions::Subject& caller) {
             auto values = noteValues(QStringLiteral("fine"), QString());
             values[1].bytes = undecodable;
             return CallerNodeChanges(document, caller).addNode(document->rootNode(), "note", "guid-b", values);
         },
         Refusal::InvalidValue, "Invalid attribute value"},
        {"a value of another type than the node type declares",
         [&](ServerChangePermissions::Subject& caller) {
             std::vector<CallerNodeChanges::Value> values{{"text", Brisko::ValueTypeId::Int32, QByteArray(4, '\0')}};
             return CallerNodeChanges(document, caller).addNode(document->rootNode(), "note", "guid-c", values);
         },
         Refusal::InvalidValue, "Invalid attribute value"},
        {"a name a sibling holds",
         [&](ServerChangePermissions::Subject& caller) {
             return CallerNodeChanges(document, caller).addNode(kept, "note", "child", {});
         },
         Refusal::NameTaken, "A node with this name already exists"},
        {"a parent not in the tree",
         [&](ServerChangePermissions::Subject& caller) {
             return CallerNodeChanges(document, caller).addNode(node(*document, "loose"), "note", "guid-d", {});
         },
         Refusal::NoNode, "Node not found"},
        {"the root",
         [&](ServerChangePermissions::Subject& caller) {
             return CallerNodeChanges(document, caller).removeNode(document->rootNode());
         },
         Refusal::NoNode, "Cannot delete root node"},
        {"a viewer's move",
         [&](ServerChangePermissions::Subject& caller) {
             caller.viewOnly = true;
             return CallerNodeChanges(document, caller).moveNode(child, document->rootNode());
         },
         Refusal::PermissionDenied, "Permission denied"},
        {"a move under the node itself",
         [&](ServerChangePermissions::Subject& caller) { return CallerNodeChanges(document, caller).moveNode(kept, kept); },
         Refusal::Circular, "Circular reparenting not allowed"},
        {"a move under the node's own child",
         [&](ServerChangePermissions::Subject& caller) { return CallerNodeChanges(document, caller).moveNode(kept, child); },
         Refusal::Circular, "Circular reparenting not allowed"},
        {"a move under a parent not in the tree",
         [&](ServerChangePermissions::Subject& caller) {
             return CallerNodeChanges(document, caller).moveNode(child, node(*document, "loose"));
         },
         Refusal::NoNode, "New parent not found"},
        {"a move of the root",
         [&](ServerChangePermissions::Subject& caller) {
             return CallerNodeChanges(document, caller).moveNode(document->rootNode(), kept);
         },
         Refusal::NoNode, "Node not found"},
        {"a document that holds no canvas",
         [&](ServerChangePermissions::Subject& caller) {
             const auto index = makeDocument("index-1", "server-index");
             return CallerNodeChanges(index, caller).addNode(index->rootNode(), "note", "guid-e", {});
         },
         Refusal::NotCanvas, "Not a canvas"},
    };
    int32_t flush = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerChangePermissions::Subject caller = editor();
        const std::optional<Refusal> refusal = c.change(caller);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->kind, c.kind);
        EXPECT_EQ(refusal->text, QString::fromUtf8(c.text));
        EXPECT_EQ(document->rootNode()->children().size(), 1u);
        EXPECT_TRUE(kept->isAttached());
        EXPECT_EQ(kept->children().size(), 1u);
        EXPECT_TRUE(heard(++flush).empty());
    }
}

} // namespace
