/*
 * Pins down how a node keeps its children and attributes, and who is told of a change in which
 * order. Operators on nodes and on the document, a subscriber and the test storage write into one
 * shared log, so a test can compare the whole sequence across receivers. The fixture links root,
 * the folders a and b, and x below a before the loggers are attached, so each test starts with an
 * empty log. Further tests cover transient trees, document states, type definitions, server-side
 * writes and the live object counts.
 */
#include "DocumentFixture.h"
#include "core/DocumentState.h"

#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerDocumentOperator.h"
#include "documents/ServerNodeOperator.h"
#include "documents/ServerNodeTypeNames.h"

#include "support/ThrownText.h"
#include "support/TraceCapture.h"

#include "ferrow/Color.h"
#include "ostrel/Node.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using Korrin::ServerNode;
using TestSupport::RecordingDocumentSubscriber;

// Writes what a node tells its operators into the shared log.
class LoggingNodeOperator : public Korrin::ServerNodeOperator
{
public:
    // The log is held by reference and has to outlive the operator. The label tells apart
    // operators that sit on different nodes but write to the same log.
    LoggingNodeOperator(std::vector<QByteArray>& log, QByteArray label) : m_log(log), m_label(std::move(label)) {}
    void childAttributeAdded(const std::shared_ptr<Korrin::ServerAttribute>& a) override
    {
        m_log.push_back(m_label + ": childAttributeAdded " + a->name());
    }
    void childNodeAdded(const std::shared_ptr<ServerNode>& child) override
    {
        m_log.push_back(m_label + ": childNodeAdded " + child->name);
    }
    void childNodeRemoved(const std::shared_ptr<ServerNode>& child) override
    {
        m_log.push_back(m_label + ": childNodeRemoved " + child->name);
    }

private:
    std::vector<QByteArray>& m_log;
    QByteArray m_label;
};

// Logs the events an operator of the whole document receives. These name the parent as well as the
// node, since one such operator hears of many parents.
class LoggingDocumentOperator : public Korrin::ServerDocumentOperator
{
public:
    explicit LoggingDocumentOperator(std::vector<QByteArray>& log) : m_log(log) {}
    void childNodeAdded(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child) override
    {
        m_log.push_back("document operator: childNodeAdded " + parent->name + ' ' + child->name);
    }
    void nodeParentChanged(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& node) override
    {
        // The parent may be null when a node is detached, so a dash stands in for its name.
        m_log.push_back("document operator: nodeParentChanged " + (parent ? parent->name : "-") + ' ' + node->name);
    }
    void nodeGuidRecreated(const std::shared_ptr<ServerNode>& node, const QByteArray& oldGuid) override
    {
        m_log.push_back("document operator: nodeGuidRecreated " + node->name + ' ' + oldGuid);
    }

private:
    std::vector<QByteArray>& m_log;
};

class ServerNodeTest : public DocumentFixture
{
protected:
    ServerNodeTest()
    {
        a = node("a", "folder");
        b = node("b", "folder");
        x = node("x");
        // The tree is built before operators and subscriber are attached, and without
        // notification, so none of these steps shows up in the log.
        root->addChildNode(a, false);
        root->addChildNode(b, false);
        a->addChildNode(x, false);
        a->addOperator(std::make_shared<LoggingNodeOperator>(log, "a"));
        b->addOperator(std::make_shared<LoggingNodeOperator>(log, "b"));
        document->addOperator(std::make_shared<LoggingDocumentOperator>(log));
        document->addConnection(&subscriber);
        // The prefixes keep receivers distinguishable in the common log: node operators,
        // subscriber and document operator all report a call named childNodeAdded.
        subscriber.alsoLogTo(&log, "subscriber: ");
        storage->alsoLogTo(&log, "storage: ");
        // Drops what the storage has recorded up to here, so that a test may expect its list of
        // calls to be empty.
        storage->clear();
        // The node's order of notifications is under test here, not the document's metadata writes.
        Korrin::ServerDocument::setModifiedTimestampResolution(1e12);
    }
    // The resolution belongs to the class and not to one document, so it has to be put back for
    // the tests that follow in the same process. Doing it in the destructor covers failed tests
    // too.
    ~ServerNodeTest() override { Korrin::ServerDocument::setModifiedTimestampResolution(1.0); }

    std::vector<QByteArray> log;
    RecordingDocumentSubscriber subscriber{3};
    std::shared_ptr<ServerNode> a, b, x;
};

TEST_F(ServerNodeTest, AddingUnderANewParentTellsOldOperatorsNewOperatorsDocumentThenStorage)
{
    // x still hangs below a. The caller need not remove it first: adding it to b takes it out of
    // a, which is why a's operator reports a removal before b's reports the addition.
    b->addChildNode(x, true);
    EXPECT_EQ(log, (std::vector<QByteArray>{"a: childNodeRemoved x", "b: childNodeAdded x", "subscriber: childNodeAdded b x",
                                            "document operator: childNodeAdded b x", "storage: addNodeToStorage x b"}));
    EXPECT_EQ(x->parent(), b);
    EXPECT_EQ(a->childNode("x"), nullptr);
}

TEST_F(ServerNodeTest, ChangingTheParentTellsTheDocumentFirstAndTheStorageLast)
{
    // Unlike adding, a change of parent reaches subscriber and document operator before the two
    // parents' operators, and the storage gets one updateParent instead of a newly added node.
    x->changeParentNode(b);
    EXPECT_EQ(log, (std::vector<QByteArray>{"subscriber: parentChange x b", "document operator: nodeParentChanged b x",
                                            "a: childNodeRemoved x", "b: childNodeAdded x", "storage: updateParent x"}));
    EXPECT_EQ(b->childNode("x"), x);
    log.clear();
    // x is already below b, so the second call must be silent for every receiver.
    x->changeParentNode(b);
    EXPECT_TRUE(log.empty());
}

TEST_F(ServerNodeTest, AddingAChildItAlreadyHoldsDoesNothingAndASameNamedNodeReplacesIt)
{
    // Notification is asked for here, so the empty log shows that the repeated add itself is
    // ignored, not merely kept quiet.
    a->addChildNode(x, true);
    EXPECT_TRUE(log.empty());
    auto other = node("x");
    TestSupport::TraceCapture capture;
    // A different node with the same name is accepted: it takes over the key x, and a trace
    // reports the overwriting.
    a->addChildNode(other, false);
    EXPECT_EQ(capture.count("ServerNode::addChildNode # Overwriting child node \"x\""), 1);
    EXPECT_EQ(a->childNode("x"), other);
}

// In order, reversed or mixed, with a name met twice: children are kept in byte order, the last of a name.
TEST_F(ServerNodeTest, ChildrenAddedInAnyOrderAreKeptInNameOrderWithTheLastOfAName)
{
    // The last order adds c1 and d twice, so six additions must leave four children, and for both
    // names the later node is the one kept.
    const std::vector<std::vector<QByteArray>> orders = {
        {"c1", "c2", "c3", "d"}, {"d", "c3", "c2", "c1"}, {"c2", "d", "c1", "c3"}, {"c1", "c3", "c1", "d", "c2", "d"}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.size());
        auto parent = node("p", "folder");
        std::map<QByteArray, std::shared_ptr<ServerNode>> last;
        for (const QByteArray& name : order) {
            auto child = node(name.constData());
            parent->addChildNode(child, false);
            last[name] = child;
            EXPECT_EQ(child->parent(), parent);
        }
        std::vector<QByteArray> names;
        for (const auto& [name, child] : parent->children()) {
            names.push_back(name);
            EXPECT_EQ(child, last.at(name));
        }
        EXPECT_EQ(names, (std::vector<QByteArray>{"c1", "c2", "c3", "d"}));
    }
}

// Many children added in a scattered order, then taken out and put back in the middle: the children stay in name
// order, the permission view counts and indexes them the same way, and an entry held meanwhile stays valid.
TEST_F(ServerNodeTest, ManyChildrenStayInNameOrderThroughChangesInTheMiddleAndHeldEntriesStayValid)
{
    constexpr int kChildren = 600;
    // Starting at 1000 gives every name four digits, 1000 to 1599, so byte order and numeric order
    // agree. Without the offset, "10" would sort before "9".
    const auto nameOf = [](int i) { return QByteArray::number(1000 + i); };
    auto parent = node("p", "folder");
    std::map<QByteArray, std::shared_ptr<ServerNode>> expected;
    for (int step = 0; step < kChildren; ++step) {
        // 337 and 600 share no factor, so the steps visit each index exactly once in a scattered
        // order: 0, 337, 74, 411 and so on.
        const int i = (step * 337) % kChildren;
        auto child = node(nameOf(i).constData());
        parent->addChildNode(child, false);
        expected[child->name] = child;
    }
    // None of the changes below removes or replaces child 300, so this iterator has to stay usable
    // while its neighbours come and go.
    const auto held = parent->children().find(nameOf(300));
    ASSERT_NE(held, parent->children().end());
    const std::shared_ptr<ServerNode> heldChild = held->second;
    struct Change
    {
        int from, to, every;
        bool add;
    };
    // The sizes run from 600 to 500, 350, 450 and 449. The third change puts back the odd
    // multiples of three, all of which the first two had removed. The last one takes out 299,
    // right beside the held entry, and asks for 301, which is already gone.
    const Change changes[] = {{0, 300, 3, false}, {301, kChildren, 2, false}, {3, kChildren, 6, true}, {299, 302, 2, false}};
    for (const Change& change : changes) {
        for (int i = change.from; i < change.to; i += change.every) {
            if (change.add) {
                auto child = node(nameOf(i).constData());
                parent->addChildNode(child, false);
                expected[child->name] = child;
            } else {
                parent->removeChildNode(nameOf(i));
                expected.erase(nameOf(i));
            }
        }
        SCOPED_TRACE(change.from);
        // The sizes are asserted, not just expected, because the loop below advances want in step
        // with the children and would run past its end if there were more of them.
        ASSERT_EQ(parent->children().size(), expected.size());
        ASSERT_EQ(parent->childCount(), int(expected.size()));
        int index = 0;
        auto want = expected.begin();
        for (const auto& [name, child] : parent->children()) {
            ASSERT_EQ(name, want->first);
            ASSERT_EQ(child, want->second);
            ASSERT_EQ(parent->childAt(index++), want->second.get());
            ++want;
        }
        // The index now equals the number of children, and one past the last gives null.
        EXPECT_EQ(parent->childAt(index), nullptr);
        EXPECT_EQ(held->first, nameOf(300));
        EXPECT_EQ(held->second, heldChild);
        // Stepping on from the held entry must reflect the changes: the next name is 1301 at first
        // and 1302 once the second change has removed 1301.
        EXPECT_EQ(std::next(held)->first, std::next(expected.find(nameOf(300)))->first);
    }
}

// A child whose name changes while its parent holds it stays under the key it was added by.
TEST_F(ServerNodeTest, AChildRenamedInPlaceStaysUnderItsKey)
{
    auto m = node("m");
    a->addChildNode(m, false);
    a->addChildNode(node("n"), false);
    m->name = "z";
    std::vector<QByteArray> keys;
    for (const auto& [key, child] : a->children())
        keys.push_back(key + '=' + child->name);
    EXPECT_EQ(keys, (std::vector<QByteArray>{"m=z", "n=n", "x=x"}));
    EXPECT_EQ(a->childNode("m"), m);
    EXPECT_EQ(a->childNode("z"), nullptr);
    EXPECT_FALSE(m->isAttached()) << "the tree is looked up by the child's own name";
    // Removal goes by the key as well, so "m" takes out the node that now calls itself z.
    a->removeChildNode("m");
    EXPECT_EQ(a->children().size(), size_t(2));
    EXPECT_EQ(a->children().begin()->first, "n");
}

TEST_F(ServerNodeTest, AStaleParentLinkNeitherAttachesANodeNorTakesAnotherOutOfThatParent)
{
    // Removal leaves the link from child to parent in place. parent() still returns a, while
    // isAttached() also wants the parent to hold the node, so a link alone proves nothing.
    a->removeChildNode("x");
    EXPECT_EQ(x->parent(), a) << "a removed child keeps its parent link";
    EXPECT_FALSE(x->isAttached());
    auto newX = node("x");
    a->addChildNode(newX, false);
    // x still points to a, where another node now has its name. Moving x must not remove by name
    // alone, or newX would be lost from a.
    b->addChildNode(x, false);
    EXPECT_EQ(a->childNode("x"), newX);
    EXPECT_EQ(b->childNode("x"), x);
    EXPECT_TRUE(x->isAttached());
    // Removing a name that is not there has to pass without an exception, for attributes even with
    // notification asked for.
    a->removeChildNode("missing");
    a->removeChildAttribute("missing", true);
}

TEST_F(ServerNodeTest, AttributesAddedToAttachedNodesReachOperatorsAndWithNotifyDocumentAndStorage)
{
    // The flag does not silence the node's own operators, which hear of both attributes. It
    // decides whether subscriber and storage are told.
    a->addChildAttribute(text("quiet", QStringLiteral("q")), false);
    a->addChildAttribute(text("title", QStringLiteral("t")), true);
    EXPECT_EQ(log, (std::vector<QByteArray>{"a: childAttributeAdded quiet", "a: childAttributeAdded title",
                                            "subscriber: childAttributeAdded a.title", "storage: setAttribute a.title"}));
}

TEST_F(ServerNodeTest, ANodeOutsideTheTreeTellsNobodyOfAttributesButTheDocumentOfChildren)
{
    auto loose = node("loose");
    loose->addOperator(std::make_shared<LoggingNodeOperator>(log, "loose"));
    // An attribute on a node outside the tree is not reported even to the node's own operator,
    // although notification is requested.
    loose->addChildAttribute(text("title", QStringLiteral("t")), true);
    EXPECT_TRUE(log.empty());
    // A child added to the same loose node does reach its operator, the subscriber and the
    // document operator, but nothing is written to the storage.
    loose->addChildNode(node("child"), true);
    EXPECT_EQ(log, (std::vector<QByteArray>{"loose: childNodeAdded child", "subscriber: childNodeAdded loose child",
                                            "document operator: childNodeAdded loose child"}));
}

TEST_F(ServerNodeTest, AttributesKeepTheirOrderAndRemovalMovesTheLastIntoTheGap)
{
    for (const char* name : {"one", "two", "three"})
        x->addChildAttribute(text(name, QString()), false);
    // A second attribute named two replaces the first in its place. Removing one then moves three
    // from the end into the first slot, so one, two, three becomes three, two.
    x->addChildAttribute(text("two", QStringLiteral("again")), false);
    x->removeChildAttribute("one", false);
    std::vector<QByteArray> names;
    for (const auto& [name, attribute] : x->attributes())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<QByteArray>{"three", "two"}));
    EXPECT_EQ(std::static_pointer_cast<Korrin::ServerAttributeSimple>(x->childAttribute("two"))->value<QString>(),
              QStringLiteral("again"));
}

// A node with more attributes than its list grows by one at a time: each is found by its name and owned once,
// a replaced or removed one leaves the node while a holder keeps it whole, and changes and locks of the ones
// the node holds reach the subscriber and the store once each, those of a removed one nobody.
TEST_F(ServerNodeTest, ManyAttributesAreFoundByNameReplacedRemovedAndReAddedAndTellOnlyWhileHeld)
{
    constexpr int kCount = 40;
    std::map<QByteArray, std::shared_ptr<Korrin::ServerAttributeSimple>> held;
    for (int i = 0; i < kCount; ++i) {
        const QByteArray name = "field" + QByteArray::number(i);
        // Each value is as many letters long as the number in its name, so field0 is empty and
        // field7 has seven letters. The checks below can tell from the value which attribute they
        // hold.
        held[name] = text(name.constData(), QString(i, QChar(u'v')));
        x->addChildAttribute(held[name], false);
    }
    const auto replacement = text("field7", QStringLiteral("new"));
    const std::shared_ptr<Korrin::ServerAttributeSimple> replaced = held["field7"];
    x->addChildAttribute(replacement, false);
    held["field7"] = replacement;
    std::vector<std::shared_ptr<Korrin::ServerAttributeSimple>> removed;
    // This removes field0, field3 and so on up to field39, 14 in all. With field39 added again
    // afterwards, 27 of the 40 remain. field7 and field38 are not multiples of three and stay.
    for (int i = 0; i < kCount; i += 3) {
        const QByteArray name = "field" + QByteArray::number(i);
        removed.push_back(held[name]);
        held.erase(name);
        x->removeChildAttribute(name, false);
    }
    x->addChildAttribute(removed.back(), false);
    held[removed.back()->name()] = removed.back();
    removed.pop_back();

    ASSERT_EQ(x->attributes().size(), held.size());
    EXPECT_EQ(x->attributeCountRecursive(), int64_t(held.size()));
    for (const auto& [name, attribute] : x->attributes()) {
        SCOPED_TRACE(name.constData());
        EXPECT_EQ(name, attribute->name());
        ASSERT_EQ(held.count(name), 1u);
        EXPECT_EQ(attribute, held.at(name));
        EXPECT_EQ(x->childAttribute(name), attribute);
        EXPECT_EQ(attribute->parentNode(), x);
    }
    for (const auto& gone : removed)
        EXPECT_EQ(x->childAttribute(gone->name()), nullptr) << gone->name().constData();
    // The vector and the replaced pointer keep these attributes alive outside the node, and their
    // values must be intact: field7 as it was before the replacement, then field0 and field3.
    EXPECT_EQ(replaced->value<QString>(), QString(7, QChar(u'v')));
    EXPECT_EQ(removed.front()->value<QString>(), QString());
    EXPECT_EQ(removed[1]->value<QString>(), QString(3, QChar(u'v')));

    log.clear();
    // Locking still works on attributes the node has given up, but nobody may hear of it.
    for (const auto& gone : {replaced, removed[1]}) {
        EXPECT_TRUE(gone->lockToClient(5));
        EXPECT_TRUE(gone->unlockFromClient(5));
    }
    EXPECT_EQ(log, std::vector<QByteArray>());
    const std::shared_ptr<Korrin::ServerAttributeSimple> kept = held["field38"];
    ASSERT_TRUE(kept->lockToClient(5));
    // Client 5 holds the lock, so the write by client 6 is refused and leaves no entry in the log.
    EXPECT_FALSE(kept->setSerializedValue(textBytes(QStringLiteral("refused")), 6));
    ASSERT_TRUE(kept->setSerializedValue(textBytes(QStringLiteral("changed")), 5));
    ASSERT_TRUE(kept->unlockFromClient(5));
    // Locking and unlocking are told to the subscriber alone, while the changed value is stored
    // too.
    EXPECT_EQ(log, (std::vector<QByteArray>{"subscriber: addLockedAttribute x.field38",
                                            "subscriber: attributeSimpleChanged x.field38",
                                            "storage: setAttributeSimple x.field38",
                                            "subscriber: attributeUnLocked x.field38"}));
    EXPECT_EQ(kept->value<QString>(), QStringLiteral("changed"));
}

// Nodes keep their type in one text the process shares and, when named by their GUID, their name in the
// GUID's text; a node named otherwise keeps its name, and a type too long to share stays the node's own.
TEST_F(ServerNodeTest, NodesShareTheirTypeTextAndANodeNamedByItsGuidItsGuidsText)
{
    struct Case
    {
        const char* type;
        bool namedByGuid;
        bool typeShared;
    };
    // One character over the limit, so this type must not be shared. The cases keep a raw pointer
    // into this array, which therefore has to live as long as they do.
    const QByteArray longType(Korrin::ServerNodeTypeNames::kLongestName + 1, 'n');
    const std::vector<Case> cases = {{"brevia_note", true, true}, {"brevia_note", false, true},
                                     {longType.constData(), true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE((QByteArray(c.type) + (c.namedByGuid ? " named by its guid" : " named otherwise")).constData());
        std::vector<std::shared_ptr<ServerNode>> nodes;
        for (int i = 0; i < 2; ++i) {
            auto n = std::make_shared<ServerNode>(document.get());
            // The prefix has 24 characters and the number 12 digits, which gives the 36 of a GUID.
            // The first and third cases produce the same GUIDs and hence the same names, so the
            // nodes of the third replace those of the first under root.
            n->guid = "d5bd3ab1-62f0-4d47-8e6f-" + QByteArray::number(qlonglong(100000000000 + i + (c.namedByGuid ? 0 : 10)));
            // The bytes are copied into an array of their own, so the sharing checked below cannot
            // stem from name and guid having been assigned from one another.
            n->name = c.namedByGuid ? QByteArray(n->guid.constData(), n->guid.size()) : "named-" + QByteArray::number(i);
            n->type = QByteArray(c.type);
            const QByteArray name = n->name;
            root->addChildNode(n, false);
            EXPECT_EQ(root->childNode(name), n);
            EXPECT_EQ(n->name, name);
            EXPECT_EQ(n->type, QByteArray(c.type));
            EXPECT_EQ(n->name.isSharedWith(n->guid), c.namedByGuid);
            nodes.push_back(n);
        }
        EXPECT_EQ(nodes[0]->type.isSharedWith(nodes[1]->type), c.typeShared);
    }
}

TEST_F(ServerNodeTest, TransientNodesAreNeverStored)
{
    document->createTransientRoot();
    const std::shared_ptr<ServerNode>& transientRoot = document->transientRootNode();
    EXPECT_TRUE(transientRoot->isTransient());
    EXPECT_EQ(transientRoot->name, "transient_root");
    EXPECT_EQ(transientRoot->guid.size(), 36);
    auto cursor = node("cursor");
    auto inner = node("inner");
    // inner is linked before cursor joins the transient tree, so the transient mark has to spread
    // down to nodes that are already there.
    cursor->addChildNode(inner, false);
    document->addClientTransientNode(cursor);
    EXPECT_TRUE(cursor->isTransient());
    EXPECT_TRUE(inner->isTransient());
    EXPECT_TRUE(inner->isAttached());
    EXPECT_FALSE(inner->recordPersistentChanges());
    EXPECT_EQ(inner->persistentStorage(), nullptr);
    // The subscriber hears of a transient attribute, but the storage does not. The expected calls
    // also show that adding cursor is reported once, without a separate call for inner.
    inner->addChildAttribute(text("pos", QString()), true);
    EXPECT_TRUE(storage->calls().empty());
    EXPECT_EQ(subscriber.calls(), (std::vector<QByteArray>{"childNodeAdded transient_root cursor", "childAttributeAdded inner.pos"}));

    auto top = node("top");
    top->setIsTransientNode(true);
    EXPECT_FALSE(top->isAttached()) << "a transient tree counts only below the transient root";
}

TEST_F(ServerNodeTest, OnlyActiveAutosaveRecordsChanges)
{
    const std::vector<std::pair<Korrin::DocumentState, bool>> cases = {
        {Korrin::ActiveAutosave, true}, {Korrin::DisabledAutosave, false}, {Korrin::Archived, false}, {Korrin::Invalidated, false}};
    for (const auto& [state, records] : cases) {
        document->setDocumentState(state);
        EXPECT_EQ(x->recordPersistentChanges(), records) << state;
        // The storage pointer itself is null in the states that record nothing, so a caller has to
        // check it before use.
        EXPECT_EQ(x->persistentStorage() != nullptr, records) << state;
    }
}

TEST_F(ServerNodeTest, NewGuidsGoToParentsBeforeChildrenInNameOrder)
{
    // b is added before a, so the expected log tells name order from the order of adding.
    x->addChildNode(node("b"), false);
    x->addChildNode(node("a"), false);
    // The old GUID is kept because the call overwrites it. Operators receive it with the node and
    // can thus find what they had filed under it.
    const QByteArray old = x->guid;
    x->recreateGuidRecursive();
    EXPECT_EQ(log, (std::vector<QByteArray>{"document operator: nodeGuidRecreated x " + old,
                                            "document operator: nodeGuidRecreated a guid-a",
                                            "document operator: nodeGuidRecreated b guid-b"}));
    EXPECT_NE(x->guid, old);
    EXPECT_EQ(x->guid.size(), 36);
}

TEST_F(ServerNodeTest, TreeQueries)
{
    EXPECT_TRUE(root->isRootNode());
    EXPECT_FALSE(a->isRootNode());
    EXPECT_TRUE(x->hasAncestor(root.get()));
    EXPECT_TRUE(x->hasAncestor(a.get()));
    // A node does not count as its own ancestor.
    EXPECT_FALSE(x->hasAncestor(x.get()));
    EXPECT_FALSE(x->hasAncestor(b.get()));
    EXPECT_EQ(x->childNodeCountRecursive(), 0);
    x->addChildAttribute(text("t", QString()), false);
    EXPECT_EQ(x->attributeCountRecursive(), 1);
    // The recursive count leaves out the node it is asked of, here giving a, b and x, while the
    // document's count of 4 includes the root.
    EXPECT_EQ(root->childNodeCountRecursive(), 3);
    EXPECT_EQ(document->nodeCount(), 4);
    EXPECT_EQ(document->attributeCount(), 1);
    auto canvas = node("c", "canvas_document");
    EXPECT_TRUE(canvas->isCanvasDocument());
    EXPECT_TRUE(node("f", "server_index_folder")->isFolder());
}

TEST_F(ServerNodeTest, TypeDefinitionsAreLookedUpWithUnderscores)
{
    auto types = std::make_shared<Korrin::ServerDocumentNodeTypes>("qv-brevia");
    Korrin::ServerNodeTypeDefinition canvasType;
    canvasType.name = "canvas_document";
    Korrin::ServerAttributeTypeDefinition title;
    title.name = "title";
    title.typeId = 35;
    canvasType.attributes.append(title);
    types->addType(canvasType);
    // The node's type is spelled with a dash and the definition with an underscore. The lookup has
    // to bring the two together.
    auto canvas = node("c", "canvas-document");
    TestSupport::TraceCapture capture;
    // Without a type model the answer is null plus a trace, not an exception.
    EXPECT_EQ(canvas->attributeTypeDefinition("title", 35), nullptr);
    EXPECT_EQ(capture.count("ServerNode::attributeTypeDefinition # Document lacks type model"), 1);
    document->setNodeTypes(types);
    ASSERT_NE(canvas->attributeTypeDefinition("title", 35), nullptr);
    // The name alone is not enough: with another type id the definition is not returned.
    EXPECT_EQ(canvas->attributeTypeDefinition("title", 9), nullptr);
    EXPECT_EQ(x->attributeTypeDefinition("title", 35), nullptr);
    EXPECT_EQ(capture.count("ServerNode::attributeTypeDefinition # Document lacks node type \"note\""), 1);
}

TEST_F(ServerNodeTest, TheServersOwnWritesCreateOrChangeSimpleAttributes)
{
    // The type id follows from the C++ type given as template argument, so picking another one for
    // a new attribute changes what kind of attribute is created.
    const auto count = x->setAttributeValue<int>("count", 1);
    EXPECT_EQ(count->typeId(), 9u);
    // Writing to an existing name changes that attribute in place and returns the same object, so
    // pointers to it stay current.
    EXPECT_EQ(x->setAttributeValue<int>("count", 2), count);
    EXPECT_EQ(count->value<int>(), 2);
    EXPECT_EQ(x->setAttributeValue<QString>("name", QStringLiteral("n"))->typeId(), 35u);
    EXPECT_EQ(x->setAttributeValue<bool>("flag", true)->typeId(), 1u);
    EXPECT_EQ(x->setAttributeValue<unsigned int>("state", 3u)->typeId(), 47u);
    EXPECT_EQ(x->setAttributeValue<unsigned long>("size", 9ul)->typeId(), 34u);
    EXPECT_EQ(x->setAttributeValue<Ferrow::Color>("color", Ferrow::Color(1, 0, 0, 1))->typeId(), 2u);

    ASSERT_TRUE(count->lockToClient(5));
    // A client's lock holds against the server's own writes too. The call still returns the
    // attribute and the value stays 2, so the returned pointer does not prove that the write took
    // effect.
    EXPECT_EQ(x->setAttributeValue<int>("count", 3), count);
    EXPECT_EQ(count->value<int>(), 2);
    // Text written to the int attribute throws even while the lock is held, unlike the int write
    // before it, which was dropped quietly.
    EXPECT_THROW(x->setAttributeValue<QString>("count", QStringLiteral("words")), std::invalid_argument);

    // An attribute holding a list cannot be overwritten with a single value. The error names the
    // attribute.
    x->addChildAttribute(longs("points", {1}), false);
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { x->setAttributeValue<int>("points", 1); }),
              "'points' is not a simple attribute");
}

TEST_F(ServerNodeTest, MetadataIsStoredQuietly)
{
    // A key that was not set gives an invalid value, which differs from a stored zero.
    EXPECT_FALSE(x->metadata(QStringLiteral("creator_connection_id")).isValid());
    x->setMetadata(QStringLiteral("creator_connection_id"), 5u);
    EXPECT_EQ(x->metadata(QStringLiteral("creator_connection_id")).toUInt(), 5u);
    EXPECT_TRUE(log.empty());
}

TEST_F(ServerNodeTest, AsAPlatformNodeTheTreeKeepsItsSimpleValues)
{
    x->setAttributeValue<QString>("title", QStringLiteral("hello"));
    x->addChildAttribute(longs("points", {1}), false);
    // Child nodes become attributes of the platform node, so x and its title are reached through
    // two attribute lookups. The returned tree belongs to this test, and the title pointer is good
    // for as long as it lives.
    const std::unique_ptr<Ostrel::Node> platform = a->toOstrelNode();
    ASSERT_NE(platform->attribute("x"), nullptr);
    Ostrel::Attribute* title = platform->attribute("x")->attribute("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->asString(), QStringLiteral("hello"));
    // The list has no simple value and is left out of the platform tree without an error.
    EXPECT_EQ(platform->attribute("x")->attribute("points"), nullptr);
}

// A leaf (most elements of a canvas) answers every question about children, operators and metadata without
// having any, and takes each later: children in name order, an operator that hears of them, a removal that
// leaves it a leaf again, and a stale parent link that leaves its former parent as it was.
TEST_F(ServerNodeTest, ALeafAnswersForChildrenOperatorsAndMetadataAndTakesThemLater)
{
    // Created now but added later, so that the leaf can first be asked about an operator it does
    // not have.
    const auto operatorOfX = std::make_shared<LoggingNodeOperator>(log, "x");
    EXPECT_TRUE(x->children().empty());
    EXPECT_EQ(x->childNode("anything"), nullptr);
    EXPECT_EQ(x->childCount(), 0);
    EXPECT_EQ(x->childAt(0), nullptr);
    EXPECT_TRUE(x->operators().empty());
    EXPECT_FALSE(x->hasOperator(operatorOfX));
    EXPECT_FALSE(x->metadata(QStringLiteral("k")).isValid());
    x->removeChildNode("anything");
    EXPECT_EQ(x->childNodeCountRecursive(), 0);
    EXPECT_EQ(x->parentNode(), a.get());

    x->addOperator(operatorOfX);
    EXPECT_TRUE(x->hasOperator(operatorOfX));
    log.clear();
    std::vector<std::shared_ptr<ServerNode>> leaves;
    // The operator hears of the children as they are added, m, c, t, while childAt follows the
    // names: c at 0, m at 1 and t at 2.
    for (const char* name : {"m", "c", "t"}) {
        leaves.push_back(node(name));
        x->addChildNode(leaves.back(), false);
    }
    EXPECT_EQ(log, (std::vector<QByteArray>{"x: childNodeAdded m", "x: childNodeAdded c", "x: childNodeAdded t"}));
    ASSERT_EQ(x->childCount(), 3);
    EXPECT_EQ(x->childAt(0), leaves[1].get());
    EXPECT_EQ(x->childAt(2), leaves[2].get());
    EXPECT_EQ(x->childNode("m"), leaves[0]);
    EXPECT_TRUE(leaves[0]->isAttached());
    // a, b and x plus the three new leaves.
    EXPECT_EQ(root->childNodeCountRecursive(), 6);

    for (const auto& leaf : leaves)
        x->removeChildNode(leaf->name);
    EXPECT_TRUE(x->children().empty());
    EXPECT_FALSE(leaves[0]->isAttached());
    // A leaf taken out keeps its stale link, which names no child of its former parent.
    EXPECT_EQ(leaves[0]->parentNode(), nullptr);
    // Metadata can be set on a node that has lost its children again, and the operator added
    // earlier is still there.
    x->setMetadata(QStringLiteral("k"), 1);
    EXPECT_EQ(x->metadata(QStringLiteral("k")).toInt(), 1);
    EXPECT_TRUE(x->hasOperator(operatorOfX));
}

TEST_F(ServerNodeTest, LiveCountsFollowConstructionAndDestruction)
{
    // The totals cover the whole process, including the fixture's own nodes, so the test compares
    // with a starting value instead of fixed numbers.
    const int64_t nodes = ServerNode::totalNodeCount();
    const int64_t attributes = Korrin::ServerAttribute::totalAttributeCount();
    {
        // The node is the sole owner of its attribute, so the end of this block must bring down
        // both counts.
        auto n = node("n");
        n->addChildAttribute(text("t", QString()), false);
        EXPECT_EQ(ServerNode::totalNodeCount(), nodes + 1);
        EXPECT_EQ(Korrin::ServerAttribute::totalAttributeCount(), attributes + 1);
    }
    EXPECT_EQ(ServerNode::totalNodeCount(), nodes);
    EXPECT_EQ(Korrin::ServerAttribute::totalAttributeCount(), attributes);
}

} // namespace
