/*
 * Drives a ServerDocument through edits, joins, loads, state changes and unloading, and checks who
 * is told and what is stored. The operator, the two subscribers and the storage write into one
 * shared log under their own prefixes, so the order between them can be compared and not just the
 * calls. The timestamp resolution, the unload timeout and the pass share are shared by the whole
 * process, so they are put back after a test has changed them. A load requested from the storage
 * stays open until the test calls finishLoad, which lets a test act while it is under way.
 */
#include "DocumentFixture.h"
#include "config/Settings.h"
#include "core/DocumentState.h"

#include "documents/ServerDocumentHost.h"
#include "documents/ServerDocumentOperator.h"
#include "documents/ServerDocumentTypeOperators.h"

#include "support/StubDocumentHost.h"
#include "support/ThrownText.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"
#include "tolvik/PassBudget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Korrin::ServerDocument;
using Korrin::ServerNode;
using TestSupport::RecordingDocumentSubscriber;

// Writes each overridden call as "label: event names". The log is held by reference and shared
// with other writers, so it has to outlive the operator's last call.
class LoggingOperator : public Korrin::ServerDocumentOperator
{
public:
    explicit LoggingOperator(std::vector<QByteArray>& log, QByteArray label = "operator")
        : m_log(log), m_label(std::move(label))
    {
    }
    void addedToDocument(const std::shared_ptr<ServerDocument>&) override { add("addedToDocument"); }
    void connectionAdded(Korrin::ServerDocumentSubscriber* c) override
    {
        add("connectionAdded " + QByteArray::number(c->connectionId()));
    }
    void connectionRemoved(Korrin::ServerDocumentSubscriber* c) override
    {
        add("connectionRemoved " + QByteArray::number(c->connectionId()));
    }
    void rootNodeUpdated() override { add("rootNodeUpdated"); }
    void childNodeAdded(const std::shared_ptr<ServerNode>& p, const std::shared_ptr<ServerNode>& c) override
    {
        add("childNodeAdded " + p->name + ' ' + c->name);
    }
    void nodeDeleted(const std::shared_ptr<ServerNode>& n) override { add("nodeDeleted " + n->name); }

private:
    void add(const QByteArray& line) { m_log.push_back(m_label + ": " + line); }
    std::vector<QByteArray>& m_log;
    QByteArray m_label;
};

class ServerDocumentTest : public DocumentFixture
{
protected:
    ServerDocumentTest()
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
        document->addOperator(std::make_shared<LoggingOperator>(log));
        for (RecordingDocumentSubscriber* s : {&first, &second}) {
            document->addConnection(s);
            s->alsoLogTo(&log, "subscriber " + QByteArray::number(s->connectionId()) + ": ");
        }
        storage->alsoLogTo(&log, "storage: ");
        // Metadata writes are checked on their own; here the first change would move the stamp.
        document->modified();
        // The lines caused by the setup itself, such as the two connectionAdded, are dropped, so a
        // test can compare the log as a whole.
        log.clear();
        storage->clear();
        host->clearCalls();
    }
    // Both settings are static, so a value set by one test would otherwise last into the next.
    ~ServerDocumentTest() override
    {
        ServerDocument::setModifiedTimestampResolution(1.0);
        ServerDocument::setUnloadFromRAMTimeoutSeconds(10.0f);
    }

    std::shared_ptr<TestSupport::StubDocumentHost> host;
    std::shared_ptr<ServerNode> note;
    // Declared before the subscribers and so destroyed after them: a subscriber's destruction
    // makes the document tell the operator, which still writes here.
    std::vector<QByteArray> log;
    RecordingDocumentSubscriber first{1};
    RecordingDocumentSubscriber second{2};
};

// Which subscribers hear of each change while the first one is acting.
TEST_F(ServerDocumentTest, TheActingSubscriberMissesOnlyItsOwnAdditionsAndValueChanges)
{
    const auto title = text("title", QStringLiteral("a"));
    note->addChildAttribute(title, false);
    const auto points = longs("points", {1, 2});
    note->addChildAttribute(points, false);
    auto child = node("child");
    struct Case {
        const char* what;
        std::function<void()> change;
        QByteArray line;
        bool actingHears;
    };
    // The cases run in order on the same nodes: child has to be in note before it gets x, and
    // points goes from {3} to {4, 3}, to {5, 3} and back to {3}. False marks the changes that the
    // acting subscriber does not get back; the move, the lock, the unlock and the deletion reach
    // it too.
    const std::vector<Case> cases = {
        {"child added", [&] { note->addChildNode(child, true); }, "childNodeAdded note child", false},
        {"attribute added", [&] { child->addChildAttribute(text("x", QString()), true); }, "childAttributeAdded child.x", false},
        {"value", [&] { title->setSerializedValue(textBytes(QStringLiteral("b")), 1); }, "attributeSimpleChanged note.title", false},
        {"vector", [&] { points->setValues(longBytes({3}), 1, 1); }, "attributeVectorChanged note.points", false},
        {"insert", [&] { points->elementInsert(0, longBytes({4}), 1); }, "attributeVectorElementInserted note.points 0", false},
        {"element", [&] { points->elementChange(0, longBytes({5}), 1); }, "attributeVectorElementChanged note.points 0", false},
        {"erase", [&] { points->elementErase(0, 1); }, "attributeVectorElementErased note.points 0", false},
        {"move", [&] { child->changeParentNode(root); }, "parentChange child root", true},
        {"lock", [&] { title->lockToClient(1); }, "addLockedAttribute note.title", true},
        {"unlock", [&] { title->unlockFromClient(1); }, "attributeUnLocked note.title", true},
        {"delete", [&] { document->nodeDeleted(child); }, "nodeDeleted child 0", true},
    };
    document->setActingConnection(&first);
    for (const Case& c : cases) {
        first.clear();
        second.clear();
        c.change();
        EXPECT_EQ(second.calls(), std::vector<QByteArray>{c.line}) << c.what;
        EXPECT_EQ(first.calls(), c.actingHears ? std::vector<QByteArray>{c.line} : std::vector<QByteArray>{}) << c.what;
    }
}

TEST_F(ServerDocumentTest, ChangesWhileLoadingReachNobody)
{
    document->setDataBaseLoadingInProgress(true);
    const Ferrow::TimeStamp stamp = document->modifiedTimestamp();
    // With a resolution of zero a counted change would move the stamp at once. At the usual one
    // second it could stay put anyway, and the check of the stamp would prove little.
    ServerDocument::setModifiedTimestampResolution(0.0);
    note->addChildNode(node("child"), true);
    // This call and the next go to the document directly, and the loading flag stops them there:
    // they add no subscriber, operator or storage line, and note is not remembered as deleted.
    document->parentChange(note, root);
    document->nodeDeleted(note);
    EXPECT_EQ(log, std::vector<QByteArray>{"storage: addNodeToStorage child note"}) << "the node writes its own change";
    EXPECT_EQ(document->modifiedTimestamp(), stamp);
    EXPECT_FALSE(document->hasNodeBeenDeleted(note->guid));
}

TEST_F(ServerDocumentTest, ADeletionReachesSubscribersThenOperatorsThenTheStorage)
{
    document->nodeDeleted(note);
    EXPECT_EQ(log, (std::vector<QByteArray>{"subscriber 1: nodeDeleted note 0", "subscriber 2: nodeDeleted note 0",
                                            "operator: nodeDeleted note", "storage: deleteNode note"}));
    EXPECT_TRUE(document->hasNodeBeenDeleted("guid-note"));
    // Starting and ending a load clears the memory of deleted guids, even when no new root is
    // handed over.
    document->setDataBaseLoadingInProgress(true);
    document->setDataBaseLoadingInProgress(false);
    EXPECT_FALSE(document->hasNodeBeenDeleted("guid-note")) << "a load forgets the deleted nodes";

    storage->clear();
    document->setDocumentState(Korrin::Archived);
    document->nodeDeleted(note);
    EXPECT_EQ(storage->calls("deleteNode"), std::vector<QByteArray>{}) << "an archived document stores nothing";
}

TEST_F(ServerDocumentTest, TheModifiedStampMovesAtMostOncePerResolution)
{
    const Ferrow::TimeStamp start = Ferrow::TimeStamp::fromSecondsI(1000);
    document->setModifiedTimestamp(start);
    // Half a second after 1000 is less than the resolution of 1.0 and is ignored; 1001 is exactly
    // one resolution away and is taken, so the limit itself counts as enough. The two accepted
    // stamps, 1000 and 1001, give the two metadata writes and the two host calls below.
    document->setModifiedTimestamp(start + Ferrow::TimeStamp::fromSeconds(0.5));
    EXPECT_EQ(document->modifiedTimestamp(), start);
    document->setModifiedTimestamp(start + Ferrow::TimeStamp::fromSecondsI(1));
    EXPECT_EQ(document->modifiedTimestamp(), start + Ferrow::TimeStamp::fromSecondsI(1));
    EXPECT_EQ(storage->calls(), (std::vector<QByteArray>{"updateDocumentMetadata doc-1", "updateDocumentMetadata doc-1"}));
    EXPECT_EQ(host->calls(), (std::vector<QByteArray>{"distributeDocumentInfoUpdate doc-1", "distributeDocumentInfoUpdate doc-1"}));

    storage->clear();
    document->setSize(10);
    document->setSize(10);
    EXPECT_EQ(document->size(), 10u);
    EXPECT_EQ(storage->calls(), std::vector<QByteArray>{"updateDocumentMetadata doc-1"});

    storage->clear();
    document->setStored(false);
    document->setSize(11);
    document->setModifiedTimestamp(start + Ferrow::TimeStamp::fromSecondsI(5));
    EXPECT_TRUE(storage->calls().empty()) << "a document not yet stored writes no metadata";
}

TEST_F(ServerDocumentTest, TransientChangesDoNotMoveTheModifiedStamp)
{
    // With no minimum step the stamp follows each change that counts, so an unmoved stamp means
    // that the transient node did not count. The ordinary child added afterwards is the
    // counter-check.
    ServerDocument::setModifiedTimestampResolution(0.0);
    document->createTransientRoot();
    const Ferrow::TimeStamp stamp = document->modifiedTimestamp();
    document->addClientTransientNode(node("cursor"));
    EXPECT_EQ(document->modifiedTimestamp(), stamp);
    note->addChildNode(node("child"), true);
    EXPECT_NE(document->modifiedTimestamp(), stamp);
}

TEST_F(ServerDocumentTest, NodeEventsGoToTheTargetOrToAllButTheActingSubscriber)
{
    document->setActingConnection(&first);
    // The last argument is the target's connection id: 0 addresses all but the acting subscriber,
    // 2 the second one. An event aimed at the acting subscriber itself, id 1, is not delivered,
    // and one for 99, an id nobody has, is dropped.
    document->deliverEventToNode(note, "ping", "data", 0);
    document->deliverEventToNode(note, "direct", "data", 2);
    document->deliverEventToNode(note, "own", "data", 1);
    document->deliverEventToNode(note, "nobody", "data", 99);
    EXPECT_TRUE(first.calls().empty());
    EXPECT_EQ(second.calls(), (std::vector<QByteArray>{"deliverEventToNode note ping", "deliverEventToNode note direct"}));
}

TEST_F(ServerDocumentTest, TransactionFramesGoToAllButTheActingOneOrForwardedToTheCreator)
{
    document->setActingConnection(&first);
    document->transactionBegin(5);
    document->transactionEnd(5, false);
    EXPECT_TRUE(first.calls().empty());
    EXPECT_EQ(second.calls(), (std::vector<QByteArray>{"sendTransactionBegin 5", "sendTransactionEnd 5"}));

    // No creator is recorded yet, so a forwarded frame has no receiver and the call throws.
    EXPECT_EQ(TestSupport::thrownText<std::logic_error>([&] { document->transactionEnd(6, true); }),
              "Creator of the document is unknown");
    // The creator is found by matching this number on the root node with a subscriber's connection
    // id, here 2.
    root->setMetadata(QStringLiteral("creator_connection_id"), 2u);
    EXPECT_EQ(document->findCreator(), &second);
    second.clear();
    document->transactionBegin(6, true);
    document->transactionEnd(6, true);
    EXPECT_EQ(second.calls(), (std::vector<QByteArray>{"sendForwardedTransactionBegin 6", "sendForwardedTransactionEnd 6"}));
}

TEST_F(ServerDocumentTest, ConnectionsAreListedOnceAndTheirDestructionRemovesThem)
{
    document->addConnection(&first);
    EXPECT_EQ(document->connections().size(), 2u);
    EXPECT_TRUE(log.empty());
    {
        // This subscriber dies at the end of the block while still connected and acting. Its
        // destruction has to take it off the list and clear the acting pointer, or the document
        // would keep pointing to a dead object.
        RecordingDocumentSubscriber third(3);
        document->addConnection(&third);
        document->setActingConnection(&third);
        TestSupport::TraceCapture capture;
    }
    EXPECT_EQ(document->connections().size(), 2u);
    EXPECT_EQ(document->actingConnection(), nullptr);
    EXPECT_EQ(log, (std::vector<QByteArray>{"operator: connectionAdded 3", "operator: connectionRemoved 3"}));

    TestSupport::TraceCapture capture;
    RecordingDocumentSubscriber stranger(9);
    document->removeConnection(&stranger);
    EXPECT_EQ(capture.count("ServerDocument::removeConnection # Connection "), 1);
}

// Slots stay dense: a leaver gives its slot back before anyone else may take it, and the next arrival takes
// the lowest free one.
TEST_F(ServerDocumentTest, SubscribersTakeTheLowestFreeSlotAndGiveItBackWhenTheyLeave)
{
    RecordingDocumentSubscriber third(3);
    RecordingDocumentSubscriber fourth(4);
    document->addConnection(&third);
    ASSERT_EQ(1, second.subscriberSlot()) << "the fixture's subscribers have slots 0 and 1";
    EXPECT_EQ(2, third.subscriberSlot());
    // Slot 1 falls free below third's slot 2, so fourth is given 1 rather than 3.
    document->removeConnection(&second);
    EXPECT_EQ(-1, second.subscriberSlot());
    document->addConnection(&fourth);
    EXPECT_EQ(1, fourth.subscriberSlot());
    document->removeConnection(&third);
    document->removeConnection(&fourth);
    // Slots 1 and 2 are both free now. The returning subscriber gets 1 and not the 2 it had
    // before, so a slot is not remembered across a leave.
    document->addConnection(&third);
    EXPECT_EQ(1, third.subscriberSlot());
    document->removeConnection(&third);
}

TEST_F(ServerDocumentTest, ASubscriberArrivingDuringALoadIsSentTheDocumentWhenItEnds)
{
    // This document has a storage but no root, so the first join has to start a load, which the
    // storage holds open until finishLoad.
    auto unloaded = ServerDocument::create(registry, host);
    unloaded->setId("doc-2");
    unloaded->setStorage(storage);
    unloaded->setStored(true);
    RecordingDocumentSubscriber a(11), b(12);
    unloaded->sendDocumentToNewSubscriber(&a);
    unloaded->sendDocumentToNewSubscriber(&b);
    EXPECT_EQ(storage->serverDocumentLoadsFromStorageCount(), 1u) << "every subscriber shares one load";
    EXPECT_TRUE(a.waitingForDocument());
    EXPECT_TRUE(b.waitingForDocument());
    EXPECT_NE(unloaded->transientRootNode(), nullptr);
    int served = 0;
    // Waits for the load just as the subscribers do. The count must still be 1 after loading is
    // ended a second time, so the callable is run once and then forgotten.
    unloaded->runWhenLoaded([&] { ++served; });

    auto loadedRoot = std::make_shared<ServerNode>(unloaded.get());
    loadedRoot->name = "root";
    // The tree is the root alone, and the sends end in 1. That last number follows the size of the
    // tree, as the sends of doc-1 show: 2 for root and note, 3 with one more child.
    storage->finishLoad(unloaded, loadedRoot);
    EXPECT_EQ(a.calls(), std::vector<QByteArray>{"sendSubscribedDocument doc-2 1"});
    EXPECT_EQ(b.calls(), std::vector<QByteArray>{"sendSubscribedDocument doc-2 1"});
    EXPECT_FALSE(a.waitingForDocument());
    EXPECT_EQ(served, 1);
    unloaded->setDataBaseLoadingInProgress(false);
    EXPECT_EQ(served, 1);

    RecordingDocumentSubscriber late(13);
    unloaded->sendDocumentToNewSubscriber(&late);
    EXPECT_EQ(late.calls(), std::vector<QByteArray>{"sendSubscribedDocument doc-2 1"});
}

// Joins that come together inside a running event loop: once a pass has had its share of work (none here),
// the next subscribers wait and get the tree in later passes, in the order they came, with the changes made
// meanwhile; one that leaves while waiting gets nothing. Outside a running loop every join is sent at once.
TEST_F(ServerDocumentTest, JoinsBeyondThePassShareGetTheTreeInLaterPassesInOrder)
{
    const int64_t share = Tolvik::PassBudget::shareMs();
    // A share of zero is used up by the first send, so a is served at once and the others have to
    // wait for later passes of the loop.
    Tolvik::PassBudget::setShareMs(0);
    RecordingDocumentSubscriber a(11), b(12), c(13);
    auto d = std::make_unique<RecordingDocumentSubscriber>(14);
    std::vector<QByteArray> sends;
    for (RecordingDocumentSubscriber* s : {&a, &b, &c, d.get()})
        s->alsoLogTo(&sends, QByteArray::number(s->connectionId()) + ": ");
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        for (RecordingDocumentSubscriber* s : {&a, &b, &c, d.get()})
            document->sendDocumentToNewSubscriber(s);
        EXPECT_EQ(a.calls(), std::vector<QByteArray>{"sendSubscribedDocument doc-1 2"}) << "the first one at once";
        EXPECT_TRUE(b.waitingForDocument());
        EXPECT_TRUE(c.waitingForDocument());
        EXPECT_TRUE(b.calls().empty());
        // Added while b and c are waiting, so their sends end in 3 where the send to a ended in 2.
        root->addChildNode(node("late"), true);
        d.reset();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Of the waiting subscribers still alive, c is the last in the queue, so the loop can end
        // once it is served.
        if (!c.waitingForDocument())
            loop.quit();
    });
    poll.start(1);
    // An upper limit of 20 seconds: a lost join then fails the checks below instead of hanging the
    // run.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    // The share belongs to the process, so it is put back as soon as the loop has ended.
    Tolvik::PassBudget::setShareMs(share);

    std::vector<QByteArray> documentSends;
    for (const QByteArray& line : sends)
        if (line.contains("sendSubscribedDocument"))
            documentSends.push_back(line);
    EXPECT_EQ(documentSends, (std::vector<QByteArray>{"11: sendSubscribedDocument doc-1 2",
                                                      "12: sendSubscribedDocument doc-1 3",
                                                      "13: sendSubscribedDocument doc-1 3"}));
    EXPECT_FALSE(b.waitingForDocument());
    EXPECT_EQ(document->connections().size(), 5u) << "first, second, a, b and c";

    RecordingDocumentSubscriber outside(15);
    document->sendDocumentToNewSubscriber(&outside);
    EXPECT_EQ(outside.calls(), std::vector<QByteArray>{"sendSubscribedDocument doc-1 3"});
}

TEST_F(ServerDocumentTest, WithoutAStorageNothingLoadsAndTheSubscriberGetsNothing)
{
    // No storage is set here. The load cannot start, the root stays null, and both steps leave
    // their own trace line; the subscriber is sent nothing rather than an empty document.
    auto orphan = ServerDocument::create(registry, host);
    orphan->setId("doc-3");
    RecordingDocumentSubscriber a(21);
    TestSupport::TraceCapture capture;
    orphan->sendDocumentToNewSubscriber(&a);
    EXPECT_EQ(capture.count("ServerDocument::ensureLoading # Null DB object"), 1);
    EXPECT_EQ(capture.count("ServerDocument::sendDocumentToNewSubscriber # Null root node for doc-3"), 1);
    EXPECT_TRUE(a.calls().empty());
}

TEST_F(ServerDocumentTest, StateChangesWriteTheStateAndSaveOrReloadAsAsked)
{
    struct Case {
        Korrin::DocumentState from, to;
        Korrin::DocumentStateChangeFlags flags;
        std::vector<QByteArray> storageCalls;
    };
    // The number after the id is the state written: 0 for ActiveAutosave, 1 for DisabledAutosave,
    // 2 for Archived. Turning autosave on saves the changes, reloads the stored tree or does
    // neither, depending on the flag. Turning it off saves even without a flag, archiving writes
    // the state alone, and setting the same state again does nothing.
    const std::vector<Case> cases = {
        {Korrin::DisabledAutosave, Korrin::ActiveAutosave, Korrin::KeepChanges,
         {"updateDocumentState doc-1 0", "saveDocumentToStorage doc-1"}},
        {Korrin::DisabledAutosave, Korrin::ActiveAutosave, Korrin::DiscardChanges,
         {"updateDocumentState doc-1 0", "loadDocumentFromStorage doc-1"}},
        {Korrin::DisabledAutosave, Korrin::ActiveAutosave, Korrin::NoStateChangeFlags, {"updateDocumentState doc-1 0"}},
        {Korrin::ActiveAutosave, Korrin::DisabledAutosave, Korrin::NoStateChangeFlags,
         {"updateDocumentState doc-1 1", "saveDocumentToStorage doc-1"}},
        {Korrin::ActiveAutosave, Korrin::Archived, Korrin::KeepChanges, {"updateDocumentState doc-1 2"}},
        {Korrin::Archived, Korrin::Archived, Korrin::KeepChanges, {}},
    };
    for (const Case& c : cases) {
        document->setDocumentState(c.from);
        storage->clear();
        host->clearCalls();
        document->changeDocumentState(c.to, c.flags);
        EXPECT_EQ(storage->calls(), c.storageCalls) << c.from << " to " << c.to;
        EXPECT_EQ(host->calls().size(), c.from == c.to ? 0u : 1u);
        // Discarding the changes has started a reload. It is finished with the same root, so that
        // the next case does not begin in the middle of a load.
        if (document->isLoading())
            storage->finishLoad(document, root);
    }
}

TEST_F(ServerDocumentTest, ActiveMeansStoredAndNotArchivedExceptForCanvases)
{
    EXPECT_TRUE(document->isActive());
    document->setDocumentState(Korrin::Archived);
    // The qv-brevia type stays active though archived; the same document typed client-state does
    // not.
    EXPECT_TRUE(document->isActive());
    document->setDocumentType("client-state");
    EXPECT_FALSE(document->isActive());
    document->setDocumentState(Korrin::DisabledAutosave);
    EXPECT_TRUE(document->isActive());
    document->setStored(false);
    EXPECT_FALSE(document->isActive());
}

TEST_F(ServerDocumentTest, TheTreeUnloadsOnceTheLastSubscriberHasBeenGoneForTheTimeOut)
{
    ServerDocument::setUnloadFromRAMTimeoutSeconds(0.05f);
    std::weak_ptr<ServerNode> oldRoot = root;
    // The document has to be the last owner of the tree, or oldRoot would not expire.
    note.reset();
    root.reset();
    document->removeConnection(&first);
    // No check is called by hand: the last departure has to start the wait of 0.05 seconds itself.
    document->removeConnection(&second);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !document->rootNode(); }));
    EXPECT_EQ(storage->calls("dropDocumentNodeDataFromRAM"), std::vector<QByteArray>{"dropDocumentNodeDataFromRAM doc-1"});
    EXPECT_TRUE(oldRoot.expired());
    EXPECT_EQ(document->nodeCount(), 0);
}

TEST_F(ServerDocumentTest, AKeptOrSubscribedDocumentKeepsItsTree)
{
    ServerDocument::setUnloadFromRAMTimeoutSeconds(0.0f);
    document->checkForRemovingFromRAM();
    EXPECT_NE(document->rootNode(), nullptr) << "still subscribed";
    // Set before the subscribers leave, since with a timeout of zero the last departure could
    // already unload the tree.
    document->setKeepInMemory(true);
    document->removeConnection(&first);
    document->removeConnection(&second);
    QCoreApplication::processEvents();
    EXPECT_NE(document->rootNode(), nullptr);
}

TEST_F(ServerDocumentTest, AddingToStorageWritesTheDocumentItsTreeAndItsRoot)
{
    document->addToStorage(storage);
    // There is one node line, for the root, though the root has the child note; the "-" is its
    // missing parent. The root node is written before it is named as the document's root.
    EXPECT_EQ(storage->calls(), (std::vector<QByteArray>{"addDocumentToStorage doc-1", "addNodeToStorage root -",
                                                         "setDocumentRootNode doc-1 root"}));
}

TEST_F(ServerDocumentTest, SettingTheRootTellsTheOperators)
{
    // A null root is allowed. The subscribers write to the same log, so its single line also shows
    // that they are not told.
    document->setRootNode(nullptr);
    EXPECT_EQ(log, std::vector<QByteArray>{"operator: rootNodeUpdated"});
    EXPECT_EQ(document->nodeCount(), 0);
}

// Each factory's operator is attached, and told so, before the next factory runs. A factory that
// returns null attaches nothing and does not stop the ones after it. Coming back to the type after
// "other" runs none of them again, so two operators remain.
TEST(ServerDocumentTypeOperators, FactoriesAttachTheirOperatorsInOrderOncePerType)
{
    std::vector<QByteArray> log;
    // Factories belong to the process and not to a document, hence a type name that no other test
    // here uses.
    Korrin::ServerDocumentTypeOperators::addFactory("operator-test", [&](ServerDocument&) {
        log.push_back("first factory");
        return std::make_shared<LoggingOperator>(log, "first");
    });
    Korrin::ServerDocumentTypeOperators::addFactory("operator-test", [&](ServerDocument&) {
        log.push_back("null factory");
        return std::shared_ptr<Korrin::ServerDocumentOperator>();
    });
    Korrin::ServerDocumentTypeOperators::addFactory("operator-test", [&](ServerDocument&) {
        log.push_back("second factory");
        return std::make_shared<LoggingOperator>(log, "second");
    });
    Brisko::TypeRegistry registry;
    auto document = ServerDocument::create(registry, nullptr);
    document->setDocumentType("operator-test");
    document->setDocumentType("other");
    document->setDocumentType("operator-test");
    EXPECT_EQ(log, (std::vector<QByteArray>{"first factory", "first: addedToDocument", "null factory", "second factory",
                                            "second: addedToDocument"}));
    EXPECT_EQ(document->operators().size(), 2u);
    EXPECT_EQ(document->documentType(), "operator-test");
}

TEST(ServerDocumentCounters, LiveDocumentsAreCounted)
{
    // Other documents may be alive in the process, so the count is compared with its value before
    // and not with zero.
    const int64_t before = ServerDocument::totalDocumentCount();
    Brisko::TypeRegistry registry;
    {
        auto document = ServerDocument::create(registry, nullptr);
        EXPECT_EQ(ServerDocument::totalDocumentCount(), before + 1);
    }
    EXPECT_EQ(ServerDocument::totalDocumentCount(), before);
}

} // namespace
