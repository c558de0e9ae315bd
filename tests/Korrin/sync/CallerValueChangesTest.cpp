// New values of a canvas's attributes made for a caller with no connection to the canvas, on a server
// without storage with one client subscribed over TCP: an accepted set reaches the client, a refused one
// (with the text a client's commit gets for the same condition) changes nothing and the client hears nothing.
#include "NodeActionFixture.h"

#include "sync/CallerValueChanges.h"

#include "documents/ServerDataLock.h"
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

} // namespace
