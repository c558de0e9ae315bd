// New values of a canvas's attributes made for a caller with no connection to the canvas, on a server
// without storage with one client subscribed over TCP: an accepted set reaches the client, a refused one
// (with the text a client's commit gets for the same condition) changes nothing and the client hears nothing.
// A new attribute joins its node after the node's others, in the set's order, as a client's introduction does.
#include "NodeActionFixture.h"

#include "sync/CallerValueChanges.h"

#include "documents/ServerAttributeTypeDefinition.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "protocol/MessageType.h"

#include <functional>

using namespace Korrin;

namespace {

class CallerValueChangesTest : public NodeActionFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started);
        document = makeDocument("canvas-1");
        n = node(*document, "n");
        textAttribute = text(*document, "text", QStringLiteral("old text"));
        points = text(*document, "points", QStringLiteral("old points"));
        n->addChildAttribute(textAttribute, false);
        n->addChildAttribute(points, false);
        document->rootNode()->addChildNode(n, false);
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

    QString values() const
    {
        return textAttribute->value<QString>().value_or(QString()) + " / " +
               points->value<QString>().value_or(QString());
    }

    // The values the subscribed client was sent, in order, once everything before a flush has arrived.
    QStringList heard(int32_t flushId)
    {
        settle(*other, flushId);
        QStringList values;
        for (const auto& m : other->messages(2)) {
            if (m.type == MESSAGE_ATTRIBUTE_SIMPLE_CHANGE)
                values << QString::fromUtf8(m.bytes.toHex());
        }
        other->clear();
        return values;
    }

    // What the subscribed client was sent of attribute values, in order, as "name=value" for an
    // introduction and "=value" for a change.
    QStringList introducedAndChanged(int32_t flushId)
    {
        settle(*other, flushId);
        QStringList values;
        for (const auto& m : other->messages(2)) {
            if (m.type == MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE || m.type == MESSAGE_ATTRIBUTE_SIMPLE_CHANGE)
                values << QString::fromUtf8(m.name + "=" + m.bytes.toHex());
        }
        other->clear();
        return values;
    }

    QList<QByteArray> namesOf(const ServerNode& node) const
    {
        QList<QByteArray> names;
        for (const auto& [name, attribute] : node.attributes())
            names << name;
        return names;
    }

    std::shared_ptr<ServerDocument> document;
    std::shared_ptr<ServerNode> n;
    std::shared_ptr<ServerAttributeSimple> textAttribute;
    std::shared_ptr<ServerAttributeSimple> points;
};

TEST_F(CallerValueChangesTest, AnAcceptedSetReachesEverySubscriberAndAnOwnLockLetsItThrough)
{
    const QByteArray newText = NodeSyncWire::text(QStringLiteral("new text"));
    const QByteArray newPoints = NodeSyncWire::text(QStringLiteral("new points"));
    CallerValueChanges changes(document, editor(), ServerDataLock::kServerClientId);
    changes.add(textAttribute, newText);
    changes.add(points, newPoints);
    EXPECT_FALSE(changes.apply());
    EXPECT_EQ(values(), QStringLiteral("new text / new points"));
    EXPECT_EQ(heard(1), (QStringList{QString::fromUtf8(newText.toHex()), QString::fromUtf8(newPoints.toHex())}));

    // A lock held under the caller's own id does not hold its change back.
    ASSERT_TRUE(textAttribute->lockToClient(77));
    other->clear();
    CallerValueChanges own(document, editor(), 77);
    own.add(textAttribute, NodeSyncWire::text(QStringLiteral("under my lock")));
    EXPECT_FALSE(own.apply());
    EXPECT_EQ(values(), QStringLiteral("under my lock / new points"));
    EXPECT_EQ(heard(2).size(), 1);
}

TEST_F(CallerValueChangesTest, ARefusedSetChangesNothingAndIsRefusedWithTheCommitsText)
{
    using Refusal = CallerValueChanges::Refusal;
    const QByteArray fine = NodeSyncWire::text(QStringLiteral("fine"));
    const QByteArray undecodable("\xff\xff\xff\xff\x01", 5);
    using Target = std::pair<std::shared_ptr<ServerAttribute>, QByteArray>;
    struct Case
    {
        const char* name;
        // Readies the caller and the document, and names the set's second change.
        std::function<Target(ServerChangePermissions::Subject&)> second;
        Refusal::Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"a viewer",
         [&](ServerChangePermissions::Subject& caller) {
             caller.viewOnly = true;
             return Target{points, fine};
         },
         Refusal::PermissionDenied, "Permission denied"},
        {"another client's lock",
         [&](ServerChangePermissions::Subject&) {
             EXPECT_TRUE(points->lockToClient(otherLink->connectionId()));
             return Target{points, fine};
         },
         Refusal::Locked, "Attribute is locked"},
        {"a value that does not decode",
         [&](ServerChangePermissions::Subject&) { return Target{points, undecodable}; }, Refusal::InvalidValue,
         "Invalid attribute value"},
        {"an attribute of a node not in the tree",
         [&](ServerChangePermissions::Subject&) {
             auto loose = node(*document, "loose");
             auto attribute = text(*document, "text", QStringLiteral("loose"));
             loose->addChildAttribute(attribute, false);
             return Target{attribute, fine};
         },
         Refusal::NoAttribute, "Attribute not found"},
    };
    int32_t flush = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerChangePermissions::Subject caller = editor();
        const Target second = c.second(caller);
        // The set's first change is sound: the refusal of the second holds it back too.
        CallerValueChanges changes(document, caller, ServerDataLock::kServerClientId);
        changes.add(textAttribute, NodeSyncWire::text(QStringLiteral("first of the set")));
        changes.add(second.first, second.second);
        const auto refusal = changes.apply();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->kind, c.kind);
        EXPECT_EQ(refusal->text, QString::fromUtf8(c.text));
        EXPECT_EQ(values(), QStringLiteral("old text / old points"));
        EXPECT_TRUE(heard(++flush).isEmpty());
        points->unlockFromClient(otherLink->connectionId());
    }

    // A document that holds no canvas is not changed this way at all.
    const auto index = makeDocument("index-1", "server-index");
    auto indexNode = node(*index, "f");
    auto name = text(*index, "name", QStringLiteral("folder"));
    indexNode->addChildAttribute(name, false);
    index->rootNode()->addChildNode(indexNode, false);
    CallerValueChanges elsewhere(index, editor(), ServerDataLock::kServerClientId);
    elsewhere.add(name, fine);
    const auto refusal = elsewhere.apply();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, Refusal::NotCanvas);
    EXPECT_EQ(name->value<QString>(), QStringLiteral("folder"));
}

TEST_F(CallerValueChangesTest, NewAttributesJoinAfterTheNodesOthersInTheSetsOrderAndReachEverySubscriber)
{
    // Attributes a note may have that this one does not yet.
    for (const char* name : {"title", "colour"}) {
        ServerAttributeTypeDefinition attribute;
        attribute.name = name;
        attribute.typeId = Brisko::ValueTypeId::Text;
        ASSERT_TRUE(nodeTypes->type("note").addAttribute(attribute));
    }
    const QByteArray title = NodeSyncWire::text(QStringLiteral("a title"));
    const QByteArray newText = NodeSyncWire::text(QStringLiteral("new text"));
    const QByteArray colour = NodeSyncWire::text(QStringLiteral("red"));
    CallerValueChanges changes(document, editor(), ServerDataLock::kServerClientId);
    changes.addAttribute(n, "title", title, Brisko::ValueTypeId::Text);
    changes.add(textAttribute, newText);
    changes.addAttribute(n, "colour", colour, Brisko::ValueTypeId::Text);
    EXPECT_FALSE(changes.apply());
    EXPECT_EQ(namesOf(*n), (QList<QByteArray>{"text", "points", "title", "colour"}));
    ASSERT_TRUE(n->childAttribute("colour") && n->childAttribute("colour")->asSimpleAttribute());
    EXPECT_EQ(n->childAttribute("colour")->asSimpleAttribute()->serializedValue(), colour);
    EXPECT_EQ(n->childAttribute("colour")->typeId(), uint32_t(Brisko::ValueTypeId::Text));
    EXPECT_EQ(introducedAndChanged(1), (QStringList{QString::fromUtf8("title=" + title.toHex()),
                                                    QString::fromUtf8("=" + newText.toHex()),
                                                    QString::fromUtf8("colour=" + colour.toHex())}));

    // A name the node already has takes the value in its place, as a client's introduction of it does.
    const QByteArray again = NodeSyncWire::text(QStringLiteral("points again"));
    CallerValueChanges repeated(document, editor(), ServerDataLock::kServerClientId);
    repeated.addAttribute(n, "points", again, Brisko::ValueTypeId::Text);
    EXPECT_FALSE(repeated.apply());
    EXPECT_EQ(namesOf(*n), (QList<QByteArray>{"text", "points", "title", "colour"}));
    EXPECT_EQ(points->serializedValue(), again);
    EXPECT_EQ(introducedAndChanged(2), (QStringList{QString::fromUtf8("=" + again.toHex())}));
}

TEST_F(CallerValueChangesTest, ARefusedNewAttributeAddsNothingAndIsRefusedWithTheCommitsText)
{
    using Refusal = CallerValueChanges::Refusal;
    // A node type whose "serial" clients may not write and whose "label" is a text.
    ServerNodeTypeDefinition sealed;
    sealed.name = "sealed";
    for (const char* name : {"serial", "label"}) {
        ServerAttributeTypeDefinition attribute;
        attribute.name = name;
        attribute.typeId = Brisko::ValueTypeId::Text;
        attribute.readOnly = QByteArray(name) == "serial";
        sealed.attributes.append(attribute);
    }
    nodeTypes->addType(sealed);
    const auto s = node(*document, "s", "sealed");
    document->rootNode()->addChildNode(s, false);
    const auto loose = node(*document, "loose");

    const QByteArray fine = NodeSyncWire::text(QStringLiteral("fine"));
    struct Case
    {
        const char* name;
        bool viewer;
        std::shared_ptr<ServerNode> node;
        QByteArray attribute;
        QByteArray value;
        uint32_t typeId;
        Refusal::Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"a node not in the tree", false, loose, "title", fine, Brisko::ValueTypeId::Text, Refusal::NoNode,
         "Node not found"},
        {"no type", false, n, "title", fine, 0, Refusal::InvalidValue, "Empty type"},
        {"an asset", false, n, "picture", fine, Brisko::ValueTypeId::Asset, Refusal::NoAttribute,
         "Assets can't be modified using this API"},
        {"a read-only attribute", false, s, "serial", fine, Brisko::ValueTypeId::Text, Refusal::ReadOnly,
         "Tried to write to read-only attribute"},
        {"another type than the node's type declares", false, s, "label", QByteArray(4, '\0'),
         Brisko::ValueTypeId::Float, Refusal::InvalidValue, "Invalid attribute value"},
        {"a value that does not decode", false, n, "title", QByteArray("\xff\xff\xff\xff\x01", 5),
         Brisko::ValueTypeId::Text, Refusal::InvalidValue, "Invalid attribute value"},
        {"a viewer", true, n, "title", fine, Brisko::ValueTypeId::Text, Refusal::PermissionDenied, "Permission denied"},
    };
    int32_t flush = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerChangePermissions::Subject caller = editor();
        caller.viewOnly = c.viewer;
        // The set's first change is sound: the refusal of the new attribute holds it back too.
        CallerValueChanges changes(document, caller, ServerDataLock::kServerClientId);
        changes.add(textAttribute, NodeSyncWire::text(QStringLiteral("first of the set")));
        changes.addAttribute(c.node, c.attribute, c.value, c.typeId);
        const auto refusal = changes.apply();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->kind, c.kind);
        EXPECT_EQ(refusal->text, QString::fromUtf8(c.text));
        EXPECT_EQ(values(), QStringLiteral("old text / old points"));
        EXPECT_FALSE(c.node->childAttribute(c.attribute));
        EXPECT_EQ(namesOf(*n), (QList<QByteArray>{"text", "points"}));
        EXPECT_TRUE(introducedAndChanged(++flush).isEmpty());
    }
}

} // namespace
