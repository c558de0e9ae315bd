#include "DocumentFixture.h"

#include "documents/ServerAttributeOperator.h"

#include "support/ThrownText.h"
#include "support/TraceCapture.h"

#include "ostrel/AttributeT.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Korrin::ServerAttributeSimple;
using Korrin::ServerAttributeVectorContainer;
using Korrin::ServerDataLock;
using TestSupport::RecordingDocumentSubscriber;

class CountingOperator : public Korrin::ServerAttributeOperator
{
public:
    void addedToAttribute(Korrin::ServerAttribute&) override { ++added; }
    void valueSetSimple(ServerAttributeSimple&) override { ++valueSets; }
    int added = 0;
    int valueSets = 0;
};

class ServerAttributeTest : public DocumentFixture
{
protected:
    ServerAttributeTest()
    {
        note = node("note");
        root->addChildNode(note, false);
        document->addConnection(&subscriber);
        storage->clear();
    }

    std::shared_ptr<Korrin::ServerNode> note;
    RecordingDocumentSubscriber subscriber{7};
};

TEST(ServerDataLock, LockAndUnlockFollowTheHolder)
{
    ServerDataLock lock;
    EXPECT_TRUE(lock.unlock(0));
    EXPECT_TRUE(lock.lock(5));
    EXPECT_TRUE(lock.lock(5));
    EXPECT_FALSE(lock.lock(7));
    EXPECT_FALSE(lock.unlock(7));
    EXPECT_EQ(lock.holder(), 5u);
    EXPECT_TRUE(lock.unlock(5));
    EXPECT_EQ(lock.holder(), 0u);
}

TEST_F(ServerAttributeTest, AnEqualValueChangesNothingAndTellsNobody)
{
    const auto title = text("title", QStringLiteral("a"));
    auto op = std::make_shared<CountingOperator>();
    title->addOperator(op);
    note->addChildAttribute(title, true);
    subscriber.clear();
    storage->clear();
    EXPECT_TRUE(title->setSerializedValue(textBytes(QStringLiteral("a")), 7));
    EXPECT_EQ(op->added, 1);
    EXPECT_EQ(op->valueSets, 0);
    EXPECT_TRUE(subscriber.calls().empty());
    EXPECT_TRUE(storage->calls().empty());

    ServerAttributeSimple empty(document.get(), "empty", 35);
    EXPECT_TRUE(empty.setSerializedValue(QByteArray(), 7));
    EXPECT_FALSE(empty.hasValue());
}

TEST_F(ServerAttributeTest, AValueChangeRunsOperatorsThenTellsTheDocumentThenTheStorage)
{
    const auto title = text("title", QStringLiteral("a"));
    auto op = std::make_shared<CountingOperator>();
    title->addOperator(op);
    note->addChildAttribute(title, true);
    auto other = std::make_shared<RecordingDocumentSubscriber>(8);
    document->addConnection(other.get());
    subscriber.clear();
    storage->clear();
    document->setActingConnection(&subscriber);
    EXPECT_TRUE(title->setSerializedValue(textBytes(QStringLiteral("b")), 7));
    EXPECT_EQ(op->valueSets, 1);
    EXPECT_TRUE(subscriber.calls().empty()) << "the acting connection does not get its own change";
    EXPECT_EQ(other->calls(), std::vector<QByteArray>{"attributeSimpleChanged note.title"});
    EXPECT_EQ(storage->calls(), std::vector<QByteArray>{"setAttributeSimple note.title"});
    EXPECT_EQ(title->value<QString>(), QStringLiteral("b"));
}

// A value of up to eight bytes lives in the attribute, a longer one in a byte array: every change, growing or
// shrinking across that bound, keeps the bytes exactly (a zero byte first included), is told once, and an
// equal value in a buffer of its own changes nothing in either form.
TEST_F(ServerAttributeTest, AValueKeepsItsBytesAsItMovesBetweenTheAttributeAndAnArray)
{
    const auto value = text("title", QStringLiteral("a"));
    note->addChildAttribute(value, true);
    int step = 0;
    for (const int size : {1, 8, 9, 7, 16, 4, 64, 8, 0, 3}) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, char('a' + ++step));
        if (size > 0)
            bytes[0] = '\0';
        subscriber.clear();
        storage->clear();
        ASSERT_TRUE(value->setSerializedValue(bytes, 7));
        EXPECT_EQ(value->serializedValue(), bytes);
        EXPECT_EQ(value->serializedValue().size(), size);
        EXPECT_TRUE(value->hasSerializedValue(bytes));
        EXPECT_FALSE(value->hasSerializedValue(bytes + 'x'));
        EXPECT_EQ(storage->calls(), std::vector<QByteArray>{"setAttributeSimple note.title"});
        EXPECT_EQ(subscriber.calls(), std::vector<QByteArray>{"attributeSimpleChanged note.title"});

        storage->clear();
        subscriber.clear();
        EXPECT_TRUE(value->setSerializedValue(QByteArray(bytes.constData(), bytes.size()), 7));
        EXPECT_TRUE(value->setSerializedValue(value->serializedValue(), 7));
        EXPECT_TRUE(storage->calls().empty());
        EXPECT_TRUE(subscriber.calls().empty());
    }
    // A value given at construction takes the same forms, and a value never set stays null.
    for (const int size : {0, 5, 8, 12}) {
        const QByteArray bytes(size, 'v');
        ServerAttributeSimple made(document.get(), "made", bytes, 35);
        EXPECT_EQ(made.serializedValue(), bytes);
        EXPECT_TRUE(made.hasSerializedValue(bytes));
    }
    EXPECT_TRUE(ServerAttributeSimple(document.get(), "unset", 35).serializedValue().isNull());
}

// An attribute made for a longer value keeps it in itself, split after its eighth byte; each later value keeps its
// bytes whether it fits that room, fits the first eight bytes alone or goes to an array.
TEST_F(ServerAttributeTest, AValueMadeWithRoomKeepsItsBytesAcrossTheRoomsEdges)
{
    // The byte at index of a value of that size differs from the same byte of another value of that size.
    const auto differingAt = [](const QByteArray& bytes, int index) {
        QByteArray other = bytes;
        other[index] = char(other[index] ^ 0x5a);
        return other;
    };
    for (const int first : {9, 16, 24, 25, 40, 41, 56, 57, 72, 73, 200}) {
        SCOPED_TRACE(first);
        QByteArray made(first, '\0');
        for (int i = 0; i < first; ++i)
            made[i] = char(i * 7 + first);
        const auto value = ServerAttributeSimple::create(document.get(), "title", made, 35);
        EXPECT_TRUE(value->hasValue());
        EXPECT_EQ(value->serializedValue(), made);
        note->addChildAttribute(value, true);
        for (const int size : {first, first - 1, 9, 8, 7, first + 1, 0, first, 64, first}) {
            SCOPED_TRACE(size);
            QByteArray bytes(size, '\0');
            for (int i = 0; i < size; ++i)
                bytes[i] = char(255 - i - size);
            storage->clear();
            ASSERT_TRUE(value->setSerializedValue(bytes, 7));
            EXPECT_EQ(value->serializedValue(), bytes);
            EXPECT_TRUE(value->hasSerializedValue(bytes));
            EXPECT_FALSE(value->hasSerializedValue(bytes + '\0'));
            if (size > 0) {
                EXPECT_FALSE(value->hasSerializedValue(bytes.left(size - 1)));
            }
            for (const int index : {0, 7, 8, size - 1}) {
                if (index >= 0 && index < size) {
                    EXPECT_FALSE(value->hasSerializedValue(differingAt(bytes, index))) << index;
                }
            }
            EXPECT_EQ(storage->calls().size(), size_t(1));
            EXPECT_TRUE(value->setSerializedValue(QByteArray(bytes.constData(), bytes.size()), 7));
            EXPECT_EQ(storage->calls().size(), size_t(1));
        }
        note->removeChildAttribute("title", false);
    }
    // A value of its own is kept in the attribute (each read makes new bytes); one that another holder shares stays
    // in that holder's array, and so does one too long for any room.
    const auto own = ServerAttributeSimple::create(document.get(), "own", QByteArray(24, 'o'), 35);
    EXPECT_FALSE(own->serializedValue().isSharedWith(own->serializedValue()));
    const QByteArray kept(24, 'k');
    const QByteArray given = kept;
    const auto shared = ServerAttributeSimple::create(document.get(), "shared", given, 35);
    EXPECT_TRUE(shared->serializedValue().isSharedWith(kept));
    const auto longOne = ServerAttributeSimple::create(document.get(), "long", QByteArray(73, 'l'), 35);
    EXPECT_TRUE(longOne->serializedValue().isSharedWith(longOne->serializedValue()));
    // No value at all reads as null, as for an attribute made without room.
    const auto empty = ServerAttributeSimple::create(document.get(), "empty", QByteArray(), 35);
    EXPECT_TRUE(empty->serializedValue().isNull());
}

// An attribute keeps no link to itself: its lock is told to the document's connections through the owner its
// node holds, and an attribute of no node takes the lock without telling anyone.
TEST_F(ServerAttributeTest, ALockIsToldThroughTheNodesOwnerAndALooseAttributeStillLocks)
{
    const auto title = text("title", QStringLiteral("a"));
    note->addChildAttribute(title, true);
    subscriber.clear();
    ASSERT_TRUE(title->lockToClient(5));
    EXPECT_EQ(subscriber.calls(), std::vector<QByteArray>{"addLockedAttribute note.title"});
    subscriber.clear();
    ASSERT_TRUE(title->unlockFromClient(5));
    EXPECT_EQ(subscriber.calls(), std::vector<QByteArray>{"attributeUnLocked note.title"});

    const auto loose = text("loose", QStringLiteral("b"));
    subscriber.clear();
    EXPECT_TRUE(loose->lockToClient(5));
    EXPECT_EQ(loose->lock().holder(), 5u);
    EXPECT_TRUE(loose->setSerializedValue(textBytes(QStringLiteral("c")), 5));
    EXPECT_EQ(loose->value<QString>(), QStringLiteral("c"));
    EXPECT_FALSE(loose->setSerializedValue(textBytes(QStringLiteral("d")), 6));
    EXPECT_TRUE(subscriber.calls().empty());
}

// Operators stay with their attribute when it moves to another document, whether its name is one the
// attributes share or one too long to share, and they leave the name and type of the others as they were.
TEST_F(ServerAttributeTest, OperatorsStayWithTheirAttributeAcrossDocuments)
{
    for (const QByteArray& name : {QByteArray("title"), QByteArray(65, 't')}) {
        SCOPED_TRACE(name.size());
        const auto watched = ServerAttributeSimple::createT<int>(document.get(), name, 1);
        const auto plain = ServerAttributeSimple::createT<int>(document.get(), name, 2);
        auto first = std::make_shared<CountingOperator>();
        auto second = std::make_shared<CountingOperator>();
        watched->addOperator(first);
        watched->addOperator(second);
        EXPECT_EQ(first->added, 1);

        Brisko::TypeRegistry otherRegistry;
        const auto elsewhere = Korrin::ServerDocument::create(otherRegistry, nullptr);
        watched->setDocument(elsewhere.get());
        EXPECT_EQ(watched->operators().size(), 2u);
        EXPECT_TRUE(plain->operators().empty());
        watched->setDocument(document.get());
        for (const auto& [attribute, value] : {std::pair{watched, 1}, {plain, 2}}) {
            EXPECT_EQ(attribute->name(), name);
            EXPECT_EQ(attribute->typeId(), 9u);
            EXPECT_EQ(attribute->asVariant(), QVariant(value));
        }
        note->addChildAttribute(watched, true);
        const QByteArray five = ServerAttributeSimple::createT<int>(document.get(), name, 5)->serializedValue();
        EXPECT_TRUE(watched->setSerializedValue(five, 7));
        EXPECT_EQ(first->valueSets, 1);
        EXPECT_EQ(second->valueSets, 1);
        EXPECT_EQ(watched->value<int>(), 5);
    }
}

TEST_F(ServerAttributeTest, ALockRefusesEveryOtherClientAndTheServer)
{
    const auto title = text("title", QStringLiteral("a"));
    note->addChildAttribute(title, true);
    ASSERT_TRUE(title->lockToClient(5));
    EXPECT_FALSE(title->setSerializedValue(textBytes(QStringLiteral("b")), 7));
    EXPECT_FALSE(title->setSerializedValue(textBytes(QStringLiteral("b")), ServerDataLock::kServerClientId));
    EXPECT_EQ(title->value<QString>(), QStringLiteral("a"));
    EXPECT_TRUE(title->setSerializedValue(textBytes(QStringLiteral("c")), 5));
    EXPECT_EQ(title->value<QString>(), QStringLiteral("c"));
}

TEST_F(ServerAttributeTest, LockingTellsTheDocumentEachTimeItSucceeds)
{
    const auto title = text("title", QStringLiteral("a"));
    note->addChildAttribute(title, true);
    document->setActingConnection(&subscriber);
    subscriber.clear();
    EXPECT_TRUE(title->lockToClient(5));
    EXPECT_TRUE(title->lockToClient(5));
    EXPECT_FALSE(title->lockToClient(7));
    EXPECT_EQ(subscriber.calls(), (std::vector<QByteArray>{"addLockedAttribute note.title", "addLockedAttribute note.title"}));

    subscriber.clear();
    TestSupport::TraceCapture capture;
    EXPECT_FALSE(title->unlockFromClient(7));
    EXPECT_EQ(capture.count("ServerAttribute::unlockFromClient # Client trying to unlock (7) isn't the one holding the lock (5), attr title"), 1);
    EXPECT_TRUE(title->unlockFromClient(5));
    EXPECT_EQ(subscriber.calls(), std::vector<QByteArray>{"attributeUnLocked note.title"});
}

TEST_F(ServerAttributeTest, UnlockingAnAttributeNoNodeHoldsFailsSilently)
{
    ServerAttributeSimple loose(document.get(), "loose", 35);
    TestSupport::TraceCapture capture;
    EXPECT_FALSE(loose.unlockFromClient(0));
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ServerAttributeTest, ChangesOfDetachedOrReplacedAttributesReachNeitherDocumentNorStorage)
{
    auto detached = node("detached");
    const auto a = text("a", QStringLiteral("x"));
    detached->addChildAttribute(a, true);
    const auto loose = text("loose", QStringLiteral("x"));
    const auto old = text("title", QStringLiteral("old"));
    note->addChildAttribute(old, true);
    note->addChildAttribute(text("title", QStringLiteral("new")), true);
    subscriber.clear();
    storage->clear();

    EXPECT_TRUE(a->setSerializedValue(textBytes(QStringLiteral("y")), 7));
    EXPECT_TRUE(loose->setSerializedValue(textBytes(QStringLiteral("y")), 7));
    EXPECT_TRUE(old->setSerializedValue(textBytes(QStringLiteral("stale")), 7));
    EXPECT_EQ(a->value<QString>(), QStringLiteral("y"));
    EXPECT_TRUE(subscriber.calls().empty());
    EXPECT_TRUE(storage->calls().empty());
}

TEST_F(ServerAttributeTest, DecodingFollowsTheTypeRegistry)
{
    const auto count = ServerAttributeSimple::createT<int>(document.get(), "count", 42);
    EXPECT_EQ(count->typeId(), 9u);
    EXPECT_EQ(count->asVariant(), QVariant(42));
    EXPECT_TRUE(count->isValid());
    EXPECT_FALSE(count->isValid(QByteArray("ab")));
    EXPECT_EQ(count->value<int>(), 42);


    ServerAttributeSimple unknown(document.get(), "mystery", QByteArray(4, '\0'), 4242);
    TestSupport::TraceCapture capture;
    EXPECT_FALSE(unknown.asVariant().isValid());
    EXPECT_EQ(capture.count("ServerAttributeSimple::asVariant # Lacking serializer for mystery"), 1);
    EXPECT_FALSE(unknown.isValid());
    EXPECT_THROW(unknown.value<int>(), std::exception);
}

// Names the attributes share with others and names too long to share behave alike, in their document, in
// another one and once that one is gone.
TEST_F(ServerAttributeTest, AttributesKeepNameTypeAndReaderAcrossDocuments)
{
    for (const QByteArray& name : {QByteArray("count"), QByteArray(64, 'n'), QByteArray(65, 'n')}) {
        SCOPED_TRACE(name.size());
        auto other = std::make_unique<Brisko::TypeRegistry>();
        std::shared_ptr<Korrin::ServerDocument> elsewhere = Korrin::ServerDocument::create(*other, nullptr);
        const auto here = ServerAttributeSimple::createT<int>(document.get(), name, 7);
        const auto moved = ServerAttributeSimple::createT<int>(elsewhere.get(), name, 42);
        note->addChildAttribute(moved, false);
        elsewhere.reset();
        other.reset();
        elsewhere = Korrin::ServerDocument::create(registry, nullptr);
        const auto detached = ServerAttributeSimple::createT<int>(elsewhere.get(), name, 9);
        elsewhere.reset();
        for (const auto& [attribute, value] : {std::pair{here, 7}, {moved, 42}, {detached, 9}}) {
            EXPECT_EQ(attribute->name(), name);
            EXPECT_EQ(attribute->typeId(), 9u);
            EXPECT_EQ(attribute->asVariant(), QVariant(value));
            EXPECT_TRUE(attribute->isValid());
        }
    }
}

TEST_F(ServerAttributeTest, AValueFromAPlatformAttributeMustHaveTheAttributesType)
{
    const auto count = ServerAttributeSimple::createT<int>(document.get(), "count", 1);
    note->addChildAttribute(count, true);
    Ostrel::AttributeT<int> two(nullptr, "count");
    two.setValue(2, Ostrel::Attribute::EXPLICIT);
    count->setValueFromAttr(two, 7);
    EXPECT_EQ(count->value<int>(), 2);
    Ostrel::AttributeT<QString> words(nullptr, "count");
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { count->setValueFromAttr(words, 7); }),
              "ServerAttributeSimple::setValueFromAttr # wrong attribute type");
}

TEST_F(ServerAttributeTest, TheFirstIdsComeFromOneCounterSharedByNodesAndAttributes)
{
    const uint64_t a = Korrin::ServerAttribute::generateId();
    const auto n = node("n");
    const auto attribute = text("t", QString());
    EXPECT_EQ(n->id(), a + 1);
    EXPECT_EQ(attribute->id(), a + 2);
}

// The holders of locks are kept apart from the attributes: each attribute of a node with many reads its own
// holder, keeps it while its value, flags and document change, and takes it along when it dies, so that no
// attribute made afterwards (at an address a dead one had) starts out locked.
TEST_F(ServerAttributeTest, EveryAttributeKeepsItsOwnLockAndNoneOutlivesItsAttribute)
{
    constexpr int kCount = 40;
    std::vector<std::shared_ptr<ServerAttributeSimple>> attributes;
    std::vector<uint64_t> ids;
    for (int i = 0; i < kCount; ++i) {
        attributes.push_back(text(QByteArray("field-" + QByteArray::number(i)).constData(), QString::number(i)));
        ids.push_back(attributes.back()->id());
        note->addChildAttribute(attributes.back(), true);
    }
    // Every third is left free; the others are held by one of four clients.
    const auto holderOf = [](int i) { return i % 3 == 0 ? 0u : uint32_t(10 + i % 4); };
    for (int i = 0; i < kCount; ++i) {
        if (holderOf(i)) {
            ASSERT_TRUE(attributes[size_t(i)]->lockToClient(holderOf(i)));
        }
    }
    Brisko::TypeRegistry otherRegistry;
    const auto elsewhere = Korrin::ServerDocument::create(otherRegistry, nullptr);
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        ServerAttributeSimple& attribute = *attributes[size_t(i)];
        const QByteArray longer = textBytes(QString(20, QChar('a' + i % 26)));
        // A value of a client that holds no lock is refused only while another holds it.
        EXPECT_EQ(attribute.setSerializedValue(longer, 99), holderOf(i) == 0);
        EXPECT_TRUE(attribute.setSerializedValue(textBytes(QStringLiteral("b")), holderOf(i) ? holderOf(i) : 99));
        attribute.setPersistent(i % 2 == 0);
        EXPECT_EQ(attribute.lock().holder(), holderOf(i));
        EXPECT_EQ(attribute.id(), ids[size_t(i)]);
        EXPECT_EQ(attribute.isPersistent(), i % 2 == 0);
        EXPECT_TRUE(attribute.hasValue());
        EXPECT_EQ(attribute.serializedValue(), textBytes(QStringLiteral("b")));
        attribute.clearHasValue();
        EXPECT_FALSE(attribute.hasValue());
        EXPECT_EQ(attribute.lock().holder(), holderOf(i));
    }
    // Moving to another document and back keeps the lock too.
    attributes[1]->setDocument(elsewhere.get());
    EXPECT_EQ(attributes[1]->lock().holder(), holderOf(1));
    attributes[1]->setDocument(document.get());

    // Unlocked ones are free for everyone; locked ones die with their lock.
    for (int i = 1; i < kCount; i += 3)
        ASSERT_TRUE(attributes[size_t(i)]->unlockFromClient(holderOf(i)));
    for (int i = 0; i < kCount; ++i) {
        const uint32_t expected = (i % 3 == 1) ? 0u : holderOf(i);
        EXPECT_EQ(attributes[size_t(i)]->lock().holder(), expected) << i;
    }
    for (int i = 0; i < kCount; ++i)
        note->removeChildAttribute(attributes[size_t(i)]->name(), true);
    attributes.clear();
    for (int i = 0; i < 4 * kCount; ++i) {
        const auto fresh = text("fresh", QString());
        EXPECT_EQ(fresh->lock().holder(), 0u);
        EXPECT_TRUE(fresh->setSerializedValue(textBytes(QStringLiteral("z")), 99));
    }
}

// An attribute names the document it was made for, or was moved to, for as long as that document lives, and
// never a document that comes after it; attributes made by turns for more documents than a thread keeps links
// for each name their own.
TEST_F(ServerAttributeTest, AnAttributeNamesItsDocumentWhileItLivesAndNeverOneThatFollows)
{
    std::vector<Brisko::TypeRegistry> registries(6);
    std::vector<std::shared_ptr<Korrin::ServerDocument>> documents;
    for (Brisko::TypeRegistry& each : registries)
        documents.push_back(Korrin::ServerDocument::create(each, nullptr));
    std::vector<std::pair<std::shared_ptr<ServerAttributeSimple>, size_t>> made;
    for (int round = 0; round < 3; ++round) {
        for (size_t d = 0; d < documents.size(); ++d)
            made.emplace_back(std::make_shared<ServerAttributeSimple>(documents[d].get(), "title", 35), d);
    }
    for (const auto& [attribute, d] : made) {
        EXPECT_EQ(attribute->document(), documents[d]);
        for (size_t other = 0; other < documents.size(); ++other)
            EXPECT_EQ(attribute->belongsTo(documents[other]), other == d);
    }

    const auto moved = made.front().first;
    moved->setDocument(documents[2].get());
    EXPECT_EQ(moved->document(), documents[2]);
    EXPECT_TRUE(moved->belongsTo(documents[2]));
    EXPECT_FALSE(moved->belongsTo(documents[0]));

    // The documents go; the attributes outlive them and name none, not even one made in their place.
    documents.clear();
    for (const auto& [attribute, d] : made)
        EXPECT_EQ(attribute->document(), nullptr);
    Brisko::TypeRegistry laterRegistry;
    for (int i = 0; i < 6; ++i) {
        const auto later = Korrin::ServerDocument::create(laterRegistry, nullptr);
        const auto fresh = std::make_shared<ServerAttributeSimple>(later.get(), "title", 35);
        EXPECT_EQ(fresh->document(), later);
        for (const auto& [attribute, d] : made)
            EXPECT_FALSE(attribute->belongsTo(later));
    }
    EXPECT_EQ(std::make_shared<ServerAttributeSimple>(nullptr, "title", 35)->document(), nullptr);
}

// An attribute names the node that took it last and the document it was made for or moved to, each for as long
// as that lives: the attributes of two nodes filled by turns each name their own, one taken out of its node or
// replaced there still names it, one moved to another document keeps its node (and the node's later attributes
// keep theirs), and a node's going leaves its attributes naming their documents alone.
TEST_F(ServerAttributeTest, AnAttributeNamesItsNodeAndItsDocumentEachWhileItLives)
{
    Brisko::TypeRegistry otherRegistry;
    const auto elsewhere = Korrin::ServerDocument::create(otherRegistry, nullptr);
    auto x = node("x");
    const auto y = node("y");
    root->addChildNode(x, false);
    root->addChildNode(y, false);
    std::vector<std::shared_ptr<ServerAttributeSimple>> inX;
    std::vector<std::shared_ptr<ServerAttributeSimple>> inY;
    const auto loose = text("loose", QStringLiteral("l"));
    for (int i = 0; i < 6; ++i) {
        if (i == 4)
            inX[3]->setDocument(elsewhere.get());
        inX.push_back(text(QByteArray("x" + QByteArray::number(i)).constData(), QString::number(i)));
        x->addChildAttribute(inX.back(), i % 2 == 0);
        inY.push_back(text(QByteArray("y" + QByteArray::number(i)).constData(), QString::number(i)));
        y->addChildAttribute(inY.back(), i % 2 == 1);
    }
    x->removeChildAttribute("x0", true);
    x->addChildAttribute(text("x1", QStringLiteral("new")), true);
    y->addChildAttribute(inX[2], false);

    struct Case
    {
        const char* what;
        std::shared_ptr<ServerAttributeSimple> attribute;
        std::shared_ptr<Korrin::ServerNode> node;
        std::shared_ptr<Korrin::ServerDocument> document;
    };
    std::vector<Case> cases = {
        {"taken out", inX[0], x, document},     {"replaced", inX[1], x, document},
        {"moved to y", inX[2], y, document},    {"other document", inX[3], x, elsewhere},
        {"added after", inX[4], x, document},   {"added last", inX[5], x, document},
        {"of no node", loose, nullptr, document},
    };
    for (size_t i = 0; i < inY.size(); ++i)
        cases.push_back({"in y", inY[i], y, document});
    const auto check = [&](const Case& c, const std::shared_ptr<Korrin::ServerNode>& expected) {
        SCOPED_TRACE(c.what + (" " + c.attribute->name()).toStdString());
        EXPECT_EQ(c.attribute->parentNode(), expected);
        EXPECT_EQ(c.attribute->document(), c.document);
        EXPECT_EQ(c.attribute->belongsTo(document), c.document == document);
        EXPECT_EQ(c.attribute->belongsTo(elsewhere), c.document == elsewhere);
    };
    for (const Case& c : cases)
        check(c, c.node);

    // x goes: its attributes outlive it and name no node, those that moved to y still name y.
    for (Case& c : cases) {
        if (c.node != y)
            c.node = nullptr;
    }
    root->removeChildNode("x");
    x.reset();
    for (const Case& c : cases)
        check(c, c.node);
    EXPECT_EQ(y->childAttribute("x2"), inX[2]);
}

// A node that no shared pointer owns cannot be named: an attribute it takes names its document alone, as an
// attribute of no node does.
TEST_F(ServerAttributeTest, AnAttributeOfANodeNoSharedPointerOwnsNamesNoNode)
{
    Korrin::ServerNode unowned(document.get());
    const auto title = text("title", QStringLiteral("a"));
    unowned.addChildAttribute(title, false);
    EXPECT_EQ(unowned.childAttribute("title"), title);
    EXPECT_EQ(title->parentNode(), nullptr);
    EXPECT_EQ(title->document(), document);
    EXPECT_FALSE(title->unlockFromClient(0));
}

class VectorTest : public ServerAttributeTest
{
protected:
    VectorTest()
    {
        points = longs("points", {10, 11, 12});
        note->addChildAttribute(points, true);
        storage->clear();
        subscriber.clear();
    }
    std::shared_ptr<ServerAttributeVectorContainer> points;
};

TEST_F(VectorTest, ElementsAreReadByIndex)
{
    EXPECT_EQ(points->elementSize(), 8u);
    EXPECT_EQ(points->count(), 3u);
    EXPECT_EQ(points->at(1), longBytes({11}));
    EXPECT_TRUE(points->at(3).isEmpty());
    EXPECT_EQ(points->elementAsVariant(2), QVariant(qlonglong(12)));
    EXPECT_FALSE(points->elementAsVariant(3).isValid());
}

TEST_F(VectorTest, EraseTellsTheStorageWhileTheElementIsStillThereAndTheDocumentAfter)
{
    EXPECT_TRUE(points->elementErase(1, 7));
    EXPECT_EQ(storage->calls(), std::vector<QByteArray>{"attributeVectorElementErase note.points 1 count 3"});
    EXPECT_EQ(subscriber.calls(), std::vector<QByteArray>{"attributeVectorElementErased note.points 1"});
    EXPECT_EQ(points->count(), 2u);
    EXPECT_EQ(points->elements(), longBytes({10, 12}));
}

TEST_F(VectorTest, InsertChangeAndReplaceTellTheDocumentBeforeTheStorage)
{
    EXPECT_TRUE(points->elementInsert(3, longBytes({13}), 7));
    EXPECT_TRUE(points->elementChange(0, longBytes({20}), 7));
    EXPECT_TRUE(points->setValues(longBytes({1, 2}), 2, 7));
    EXPECT_EQ(subscriber.calls(), (std::vector<QByteArray>{"attributeVectorElementInserted note.points 3",
                                                           "attributeVectorElementChanged note.points 0",
                                                           "attributeVectorChanged note.points"}));
    EXPECT_EQ(storage->calls(), (std::vector<QByteArray>{"attributeVectorElementInsert note.points 3 count 4",
                                                         "attributeVectorElementChange note.points 0",
                                                         "setAttributeVector note.points 2"}));
    EXPECT_EQ(points->elements(), longBytes({1, 2}));
}

TEST_F(VectorTest, ChangesThatDoNotFitTheArrayAreRefusedWithoutTrace)
{
    const QByteArray before = points->elements();
    EXPECT_FALSE(points->elementChange(3, longBytes({1}), 7));
    EXPECT_FALSE(points->elementErase(3, 7));
    EXPECT_FALSE(points->elementInsert(4, longBytes({1}), 7));
    EXPECT_FALSE(points->elementInsert(0, QByteArray(), 7));
    EXPECT_FALSE(points->elementInsert(0, QByteArray(4, 'x'), 7));
    EXPECT_FALSE(points->elementChange(0, QByteArray(12, 'x'), 7));
    EXPECT_FALSE(points->setValues(QByteArray(12, 'x'), 2, 7));
    EXPECT_FALSE(points->setValues(QByteArray(8, 'x'), 0, 7));
    ASSERT_TRUE(points->lockToClient(5));
    subscriber.clear();
    EXPECT_FALSE(points->elementErase(0, 7));
    EXPECT_FALSE(points->setValues(longBytes({1}), 1, ServerDataLock::kServerClientId));
    EXPECT_EQ(points->elements(), before);
    EXPECT_EQ(points->count(), 3u);
    EXPECT_TRUE(subscriber.calls().empty());
    EXPECT_TRUE(storage->calls().empty());
    EXPECT_THROW(ServerAttributeVectorContainer(document.get(), "bad", QByteArray(12, 'x'), 2, 0x100000B),
                 std::invalid_argument);
}

TEST_F(VectorTest, AnEmptyVectorGrowsByInsertAndReplace)
{
    ServerAttributeVectorContainer empty(document.get(), "empty", 0x100000B);
    EXPECT_FALSE(empty.hasValue());
    EXPECT_TRUE(empty.elementInsert(0, longBytes({5}), 7));
    EXPECT_EQ(empty.count(), 1u);
    EXPECT_TRUE(empty.setValues(longBytes({1, 2}), 2, 7));
    EXPECT_EQ(empty.count(), 2u);
    EXPECT_TRUE(empty.hasValue());
}

} // namespace
