/*
 * Builds a small stored document, a root with the child note, and checks what a watcher registered
 * with addObserver is told about it. The fixture links an operator, a subscriber and a
 * RecordingObserver to the document; a test then changes the tree and compares the recorded lines
 * with the expected ones in exact order. The cases cover edits, transactions, silence while muted
 * or loading, registration and removal, and the hold an observer has on a loaded tree. Observers
 * are passed by plain pointer, so they have to be removed before they are destroyed.
 */
#include "DocumentFixture.h"

#include "core/DocumentState.h"
#include "documents/ServerDocumentObserver.h"
#include "documents/ServerDocumentOperator.h"

#include "support/StubDocumentHost.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Korrin::ServerAttribute;
using Korrin::ServerDocument;
using Korrin::ServerNode;
using TestSupport::RecordingDocumentSubscriber;

// Records each call as a line, with the nodes and attributes by name.
class RecordingObserver : public Korrin::ServerDocumentObserver
{
public:
    void nodeAdded(const ServerNode& parent, const ServerNode& child) override
    {
        add("nodeAdded " + parent.name + ' ' + child.name);
    }
    void nodeRemoved(const ServerNode& node) override { add("nodeRemoved " + node.name); }
    void nodeMoved(const ServerNode& node, const ServerNode* oldParent) override
    {
        // The new parent is read from the node itself, so the line comes out right only if the
        // call is made after the move; "-" stands for no parent.
        add("nodeMoved " + node.name + " from " + (oldParent ? oldParent->name : QByteArray("-")) + " to " +
            (node.parent() ? node.parent()->name : QByteArray("-")));
    }
    void attributeAdded(const ServerNode& node, const ServerAttribute& attribute) override
    {
        add("attributeAdded " + node.name + '.' + attribute.name());
    }
    void attributeChanged(const ServerNode* host, const ServerAttribute& attribute) override
    {
        add("attributeChanged " + (host ? host->name : QByteArray("-")) + '.' + attribute.name());
    }
    void attributeRemoved(const ServerNode& node, const QByteArray& name) override
    {
        add("attributeRemoved " + node.name + '.' + name);
    }
    void transactionBegun() override { add("transactionBegun"); }
    void transactionEnded() override { add("transactionEnded"); }
    void treeReplaced() override { add("treeReplaced"); }
    void documentStateChanged(Korrin::DocumentState state) override
    {
        add("documentStateChanged " + QByteArray::number(int(state)));
    }

    std::vector<QByteArray> lines;
    // Run once, on the next call, after it is recorded.
    std::function<void()> onNext;

private:
    void add(const QByteArray& line)
    {
        lines.push_back(line);
        // onNext is emptied before the callable runs, so a callable that causes another recorded
        // call does not start itself again; the local copy keeps it alive meanwhile.
        if (const std::function<void()> next = std::exchange(onNext, nullptr))
            next();
    }
};

class CountingOperator : public Korrin::ServerDocumentOperator
{
public:
    void connectionAdded(Korrin::ServerDocumentSubscriber*) override { ++connections; }
    int connections = 0;
};

class ServerDocumentObserverTest : public DocumentFixture
{
protected:
    // The observer joins last and its lines are cleared, so a test starts from an empty record.
    // The operator is added before the subscriber and therefore counts that one connection.
    ServerDocumentObserverTest()
    {
        host = std::make_shared<TestSupport::StubDocumentHost>();
        document = ServerDocument::create(registry, host);
        document->setId("doc-1");
        document->setDocumentType("qv-brevia");
        document->setStorage(storage);
        root = node("root", "canvas");
        note = node("note");
        root->addChildNode(note, false);
        document->setRootNode(root);
        document->setStored(true);
        document->addOperator(op);
        document->addConnection(&subscriber);
        document->addObserver(&observer);
        observer.lines.clear();
    }
    // The observer is a member of this class and is destroyed before the base part, where the
    // document is kept, so it is taken off first. The timeout is static and would otherwise carry
    // over into later tests.
    ~ServerDocumentObserverTest() override
    {
        document->removeObserver(&observer);
        ServerDocument::setUnloadFromRAMTimeoutSeconds(10.0f);
    }

    std::shared_ptr<TestSupport::StubDocumentHost> host;
    std::shared_ptr<CountingOperator> op = std::make_shared<CountingOperator>();
    std::shared_ptr<ServerNode> note;
    RecordingDocumentSubscriber subscriber{1};
    RecordingObserver observer;
};

} // namespace

// Every kind of change reaches the observer once it is made, also one that the acting subscriber made and
// does not get back.
TEST_F(ServerDocumentObserverTest, TheObserverHearsOfEveryChangeOnceMadeWhoeverMadeIt)
{
    const auto title = text("title", QStringLiteral("a"));
    note->addChildAttribute(title, false);
    const auto points = longs("points", {1, 2});
    note->addChildAttribute(points, false);
    auto child = node("child");
    // The cases build on each other and have to run in this order: child is added to note, gets x,
    // moves to root, loses x and is deleted from root. The second removal of x finds nothing and
    // reports nothing, hence the empty list.
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<QByteArray> lines;
    } cases[] = {
        {"child added", [&] { note->addChildNode(child, true); }, {"nodeAdded note child"}},
        {"attribute added", [&] { child->addChildAttribute(text("x", QString()), true); }, {"attributeAdded child.x"}},
        {"value", [&] { title->setSerializedValue(textBytes(QStringLiteral("b")), 1); }, {"attributeChanged note.title"}},
        {"vector", [&] { points->setValues(longBytes({3}), 1, 1); }, {"attributeChanged note.points"}},
        {"insert", [&] { points->elementInsert(0, longBytes({4}), 1); }, {"attributeChanged note.points"}},
        {"element", [&] { points->elementChange(0, longBytes({5}), 1); }, {"attributeChanged note.points"}},
        {"erase", [&] { points->elementErase(0, 1); }, {"attributeChanged note.points"}},
        {"move", [&] { child->changeParentNode(root); }, {"nodeMoved child from note to root"}},
        {"attribute removed", [&] { child->removeChildAttribute("x", false); }, {"attributeRemoved child.x"}},
        {"an attribute it does not hold", [&] { child->removeChildAttribute("x", false); }, {}},
        {"delete",
         [&] {
             // The move case has put child under root, so root has to let it go. Taking it off and
             // announcing the deletion together give one nodeRemoved line.
             root->removeChildNode(child->name);
             document->nodeDeleted(child);
         },
         {"nodeRemoved child"}},
        {"transaction",
         [&] {
             // The value change is reported at once, between the two transaction lines, and not
             // held back until the end.
             document->transactionBegin(7);
             title->setSerializedValue(textBytes(QStringLiteral("c")), 1);
             document->transactionEnd(7);
         },
         {"transactionBegun", "attributeChanged note.title", "transactionEnded"}},
        {"archive", [&] { document->changeDocumentState(Korrin::Archived, Korrin::KeepChanges); },
         {"documentStateChanged " + QByteArray::number(int(Korrin::Archived))}},
        {"new root", [&] { document->setRootNode(root); }, {"treeReplaced"}},
    };
    document->setActingConnection(&subscriber);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        observer.lines.clear();
        subscriber.clear();
        c.change();
        EXPECT_EQ(observer.lines, c.lines);
    }
    document->setActingConnection(nullptr);
}

TEST_F(ServerDocumentObserverTest, NothingReachesTheObserverWhileTheTreeLoadsOrACommitIsTriedMutedAndTheLoadEndsItsTree)
{
    document->setMuted(true);
    note->addChildNode(node("tried"), true);
    note->addChildAttribute(text("tried", QString()), true);
    document->setMuted(false);
    // Checked after unmuting, which shows that the muted additions are dropped and not delivered
    // late.
    EXPECT_EQ(observer.lines, std::vector<QByteArray>{});

    document->setDataBaseLoadingInProgress(true);
    const auto loaded = node("loaded-root", "canvas");
    document->setRootNode(loaded);
    loaded->addChildNode(node("loaded"), true);
    document->transactionBegin(9);
    document->transactionEnd(9);
    EXPECT_EQ(observer.lines, std::vector<QByteArray>{});
    // The end of the load stands for everything done during it: the new root, the added node and
    // transaction 9 come out as one treeReplaced.
    document->setDataBaseLoadingInProgress(false);
    EXPECT_EQ(observer.lines, std::vector<QByteArray>{"treeReplaced"});
}

// An observer is no client link: operators do not hear of it, it takes no subscriber slot, and the document's
// subscribers are only the clients'.
TEST_F(ServerDocumentObserverTest, AnObserverIsNoSubscriberAndIsListedOnce)
{
    RecordingObserver second;
    document->addObserver(&second);
    document->addObserver(&second);
    EXPECT_EQ(document->observerCount(), 2u);
    EXPECT_EQ(op->connections, 1) << "the subscriber only";
    EXPECT_EQ(document->connections(), std::vector<Korrin::ServerDocumentSubscriber*>{&subscriber});

    note->addChildNode(node("child"), true);
    EXPECT_EQ(second.lines, std::vector<QByteArray>{"nodeAdded note child"}) << "once, though added twice";
    document->removeObserver(&second);
    // Removing an observer that is no longer listed is accepted and changes nothing, so the count
    // goes from 2 to 1. The fixture's destructor relies on this after a test that has removed the
    // observer itself.
    document->removeObserver(&second);
    EXPECT_EQ(document->observerCount(), 1u);
}

// One observer may end another's watch, or its own, while it is told: the one removed hears no more.
TEST_F(ServerDocumentObserverTest, AnObserverRemovedWhileAnotherIsToldHearsNothingFurther)
{
    RecordingObserver second;
    document->addObserver(&second);
    // The fixture's observer was registered first and is told first, so second is taken off before
    // its turn in the same round. The walk over the observers has to cope with its list shrinking
    // meanwhile.
    observer.onNext = [&] { document->removeObserver(&second); };
    note->addChildNode(node("child"), true);
    EXPECT_EQ(observer.lines, std::vector<QByteArray>{"nodeAdded note child"});
    EXPECT_EQ(second.lines, std::vector<QByteArray>{});
}

TEST_F(ServerDocumentObserverTest, AnObservedTreeStaysLoadedAndUnloadsOnceTheLastObserverHasLeft)
{
    // With no delay left, the observer alone can be what keeps the tree once the subscriber has
    // gone.
    ServerDocument::setUnloadFromRAMTimeoutSeconds(0.0f);
    const std::weak_ptr<ServerNode> oldRoot = root;
    // The test gives up its own pointers, since oldRoot could not expire while the fixture still
    // held the root.
    note.reset();
    root.reset();
    document->removeConnection(&subscriber);
    document->checkForRemovingFromRAM();
    QCoreApplication::processEvents();
    EXPECT_NE(document->rootNode(), nullptr) << "observed";

    // No check is called by hand after this: the last observer's leaving has to start the unload
    // itself.
    document->removeObserver(&observer);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !document->rootNode(); }));
    EXPECT_TRUE(oldRoot.expired());
    EXPECT_EQ(observer.lines, std::vector<QByteArray>{});
}
