/*
 * Checks how Ostrel nodes own, order, find and destroy their children, and how listeners, named
 * events and the after-update queue behave around those changes. Small Node subclasses write hooks
 * and destructions into logs, which the tests compare with an exact expected sequence, so the
 * order of calls matters as much as the calls themselves. A child made with new and added to a
 * host is left for the host to destroy. Logs and records are held by reference and have to outlive
 * the nodes that write to them.
 */
#include "ostrel/Node.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Ostrel::Attribute;
using Ostrel::Node;

// A child that reports its destruction and what it could still see of its host at that moment.
class RecordingNode : public Node
{
public:
    // The log is kept by reference and written from the destructor, so it must be declared before
    // the node that owns this child.
    RecordingNode(QByteArray name, std::vector<std::string>& log) : Node(nullptr, std::move(name)), m_log(log) {}
    ~RecordingNode() override
    {
        // Runs before the Node base is torn down, so name() and host() can still be read;
        // "detached" means the host was already cleared when the destructor started.
        m_log.push_back(name().toStdString() + (host() ? " attached" : " detached"));
    }

private:
    std::vector<std::string>& m_log;
};

// A node that records its hooks.
class HookNode : public Node
{
public:
    std::vector<std::string> hooks;

protected:
    // The name is read at the moment of the call, so the entry shows which name the child had when
    // the hook ran.
    void attributeAdded(Attribute* a) override { hooks.push_back("added " + a->name().toStdString()); }
    void attributeRemoved(Attribute* a) override { hooks.push_back("removed " + a->name().toStdString()); }
};

TEST(NodeTest, ChildrenAreOrderedFoundByNameAndMovedBetweenHosts)
{
    HookNode a;
    HookNode b;
    auto* first = new Node(nullptr, "first");
    auto* second = new Node(nullptr, "second");
    a.addAttribute(first);
    // This overload names the child before the hook runs: the log gets "added renamed", and the
    // old name "second" no longer finds anything.
    a.addAttribute("renamed", second);
    EXPECT_EQ(a.attributes(), (std::vector<Attribute*>{first, second}));
    EXPECT_EQ(a.attribute("renamed"), second);
    EXPECT_EQ(a.attribute("second"), nullptr);
    EXPECT_EQ(a.attribute("First"), nullptr) << "names are case-sensitive bytes";
    EXPECT_EQ(a.type(), QByteArray("node"));

    // Adding a child that already has a host takes it away from that host first-hand, with no
    // removeHost call: a logs "removed first" and keeps only second.
    b.addAttribute(first);
    EXPECT_EQ(first->host(), &b);
    EXPECT_EQ(a.attributes(), std::vector<Attribute*>{second});
    EXPECT_EQ(a.hooks, (std::vector<std::string>{"added first", "added renamed", "removed first"}));
    EXPECT_EQ(b.hooks, std::vector<std::string>{"added first"});
}

TEST(NodeTest, AncestorsAreProperHostsAtAnyDepth)
{
    Node root;
    auto* middle = new Node(nullptr, "middle");
    auto* leaf = new Node(nullptr, "leaf");
    root.addAttribute(middle);
    middle->addAttribute(leaf);
    Node unrelated;
    EXPECT_TRUE(leaf->hasAncestor(&root));
    EXPECT_TRUE(leaf->hasAncestor(middle));
    // A node is not its own ancestor; the search starts at its host.
    EXPECT_FALSE(leaf->hasAncestor(leaf));
    EXPECT_FALSE(root.hasAncestor(leaf));
    EXPECT_FALSE(leaf->hasAncestor(&unrelated));
}

TEST(NodeTest, DestructionTellsListenersFirstThenDestroysChildrenInOrderWhileAttached)
{
    std::vector<std::string> log;
    auto parent = std::make_unique<Node>(nullptr, "parent");
    parent->addAttribute(new RecordingNode("one", log));
    parent->addAttribute(new RecordingNode("two", log));
    // The node passes itself to the listener, which makes the cast valid. Seeing both children
    // here proves that the deletion call comes before any child is destroyed.
    parent->addListener([&](Attribute* a, int role) {
        log.push_back("deleted " + a->name().toStdString() + " role " + std::to_string(role));
        EXPECT_EQ(static_cast<Node*>(a)->attributes().size(), 2u) << "the node is still whole";
    }, Attribute::ROLE_DELETE);
    parent.reset();
    // Children go in the order they were added, and each has already lost its host when its own
    // destructor runs.
    EXPECT_EQ(log, (std::vector<std::string>{"deleted parent role 1", "one detached", "two detached"}));
}

TEST(NodeTest, MemberAttributesDetachThemselvesBeforeTheNodeDestroysChildren)
{
    struct WithMember : Node
    {
        // Registers with the enclosing node through its constructor, so it is listed as a child
        // although the node does not own it on the heap. C++ destroys it before the Node base,
        // which gives it the chance to leave the list.
        Node member{this, "member"};
    };
    auto node = std::make_unique<WithMember>();
    EXPECT_EQ(node->attribute("member"), &node->member);
    node->addAttribute(new Node(nullptr, "owned"));
    node.reset(); // would double-delete the member if it stayed listed as a child
}

// Children of a node being destroyed, past the size at which a node indexes names: each records its end and
// checks that the children not yet destroyed are still attached and found by name; one destroys the
// sibling it owns, as an attribute destroys its components.
class OrderedChild : public Node
{
public:
    // Shared by all children of one parent: names holds every child in order, destroyed grows as
    // their destructors run. The parent pointer is used while that parent is itself being
    // destroyed.
    struct Record
    {
        Node* parent = nullptr;
        std::vector<QByteArray> names;
        std::vector<QByteArray> destroyed;
    };

    OrderedChild(QByteArray name, Record& record) : Node(nullptr, std::move(name)), m_record(record) {}
    ~OrderedChild() override
    {
        // A child destroyed by its parent has no host any more, while one deleted by a sibling is
        // still attached at this point.
        EXPECT_EQ(host() == nullptr, !ownedBySibling) << name().constData();
        // Recorded before the loop so that the child skips itself, and before the owned sibling is
        // deleted so that c5 comes ahead of c20.
        m_record.destroyed.push_back(name());
        for (const QByteArray& other : m_record.names) {
            if (std::find(m_record.destroyed.begin(), m_record.destroyed.end(), other) != m_record.destroyed.end())
                continue;
            // The lookup runs in the middle of the parent's destruction, so the name lookup and
            // the hosts of the remaining children must stay valid until the last child is gone.
            const Attribute* sibling = m_record.parent->attribute(other);
            EXPECT_TRUE(sibling && sibling->host() == m_record.parent)
                << other.constData() << " while " << name().constData() << " goes";
        }
        // Deleted last, because the loop above still expects to find it. It must also leave the
        // parent's list as it goes, or the parent would destroy it again. For the other children
        // this is null and does nothing.
        delete owned;
    }

    Attribute* owned = nullptr;
    bool ownedBySibling = false;

private:
    Record& m_record;
};

TEST(NodeTest, ManyChildrenAreDestroyedFirstToLastWhileTheLaterOnesStayAttachedAndFound)
{
    OrderedChild::Record record;
    auto parent = std::make_unique<Node>(nullptr, "parent");
    record.parent = parent.get();
    std::vector<OrderedChild*> children;
    for (int i = 0; i < 40; ++i) {
        record.names.push_back("c" + QByteArray::number(i));
        children.push_back(new OrderedChild(record.names.back(), record));
        parent->addAttribute(children.back());
    }
    // c20 is both a child of the parent and owned by c5, so it goes out of turn, during c5's
    // destructor.
    children[5]->owned = children[20];
    children[20]->ownedBySibling = true;
    parent.reset();

    std::vector<QByteArray> expected;
    // Builds c0 to c5, then c20, then c6 to c19 and c21 to c39: 40 names, each once.
    for (int i = 0; i < 40; ++i) {
        if (i != 20)
            expected.push_back("c" + QByteArray::number(i));
        if (i == 5)
            expected.push_back("c20");
    }
    EXPECT_EQ(record.destroyed, expected);
}

TEST(NodeTest, AttachAndDetachNotifyHostChangeListeners)
{
    Node host;
    auto child = std::make_unique<Node>(nullptr, "child");
    std::vector<Node*> hosts;
    // The host is read inside the call, which shows that it has already changed when listeners
    // hear of it: the new host on attaching, null on detaching.
    child->addListener([&](Attribute* a, int) { hosts.push_back(a->host()); }, Attribute::ROLE_HOST);
    host.addAttribute(child.get());
    // Detaching hands the child back without destroying it, so the unique_ptr remains its only
    // owner.
    child->removeHost();
    EXPECT_EQ(hosts, (std::vector<Node*>{&host, nullptr}));
    EXPECT_TRUE(host.attributes().empty());
}

TEST(NodeTest, AttributeAddedEventCarriesTheChild)
{
    Node host;
    // Kept in a local variable so that the listener's owner is still alive when the child is
    // added.
    auto owner = std::make_shared<int>(0);
    std::vector<Attribute*> added;
    host.onAttributeAdded.addListener(owner, [&](Attribute* a) { added.push_back(a); });
    auto* child = new Node(nullptr, "c");
    host.addAttribute(child);
    EXPECT_EQ(added, std::vector<Attribute*>{child});
}

TEST(NodeTest, NamedEventsReachListenersOfThatNameWithPayload)
{
    Node sender;
    sender.eventAddOut("state-changed");
    EXPECT_TRUE(sender.hasOutEvent("state-changed"));
    std::vector<int32_t> states;
    int others = 0;
    const int64_t first = sender.eventAddListener("state-changed", nullptr, Node::SYNCHRONOUS,
                                                  [&](const Ferrow::BinaryData& data) {
                                                      // The payload arrives const, so the value is read
                                                      // from a copy; ok reports whether the read
                                                      // succeeded.
                                                      Ferrow::BinaryData copy = data;
                                                      bool ok = false;
                                                      states.push_back(copy.readInt32(&ok));
                                                      EXPECT_TRUE(ok);
                                                  });
    const int64_t second = sender.eventAddListener("other", nullptr, Node::SYNCHRONOUS,
                                                   [&](const Ferrow::BinaryData&) { ++others; });
    // Ids start at 1 and are counted across event names within the node: "other" gets 2, and the
    // last registration gets 3 even though id 1 was removed by then.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    Ferrow::BinaryData payload;
    payload.writeInt32(5);
    sender.eventSend("state-changed", payload);
    // Removed between two equal sends, so the 5 is recorded once.
    sender.eventRemoveListener(first);
    sender.eventSend("state-changed", payload);
    sender.eventSend("other");
    EXPECT_EQ(states, std::vector<int32_t>{5});
    EXPECT_EQ(others, 1);
    EXPECT_EQ(sender.eventAddListener("x", nullptr, Node::SYNCHRONOUS, [](const Ferrow::BinaryData&) {}), 3)
        << "ids are never reused";
}

TEST(NodeTest, EventListenerMayRemoveItselfAndLaterListenersDuringSend)
{
    Node sender;
    std::vector<int> calls;
    // Both ids are captured by reference and filled in after the lambda is created; they are read
    // only during the send, when both registrations are done.
    int64_t self = 0;
    int64_t later = 0;
    self = sender.eventAddListener("e", nullptr, Node::SYNCHRONOUS, [&](const Ferrow::BinaryData&) {
        calls.push_back(1);
        sender.eventRemoveListener(self);
        // Takes effect within the running send: the later listener is skipped at once, so calls
        // holds a single 1 after both sends.
        sender.eventRemoveListener(later);
    });
    later = sender.eventAddListener("e", nullptr, Node::SYNCHRONOUS, [&](const Ferrow::BinaryData&) { calls.push_back(2); });
    sender.eventSend("e");
    sender.eventSend("e");
    EXPECT_EQ(calls, std::vector<int>{1});
}

// The last owner of a node may let it go in reaction to its own event, also from a send nested in another:
// the sends end after that listener, later listeners are not called, and the running listener's captures
// stay alive until it returns (ASan sees any touch of the destroyed node).
TEST(NodeTest, AListenerMayDestroyTheSenderDuringASend)
{
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "from a nested send" : "from the send");
        auto sender = std::make_unique<Node>(nullptr, "sender");
        std::vector<std::string> calls;
        auto payload = std::make_shared<std::string>("captured");
        sender->eventAddListener("outer", nullptr, Node::SYNCHRONOUS, [&](const Ferrow::BinaryData&) {
            calls.push_back("outer");
            // In the nested case the sender is gone when this returns, so the rest of the lambda
            // uses only the test's locals.
            sender->eventSend("inner");
            calls.push_back("outer after");
        });
        sender->eventAddListener(nested ? "inner" : "outer", nullptr, Node::SYNCHRONOUS,
                                 [&, payload](const Ferrow::BinaryData&) {
                                     sender.reset();
                                     // Reads the captured pointer after the sender's destruction,
                                     // which works only if the send keeps the running function
                                     // alive.
                                     calls.push_back(*payload);
                                 });
        sender->eventAddListener("outer", nullptr, Node::SYNCHRONOUS,
                                 [&](const Ferrow::BinaryData&) { calls.push_back("later"); });
        sender->eventSend("outer");
        EXPECT_FALSE(sender);
        // Nested, the inner listener runs between "outer" and "outer after". Otherwise "inner" has
        // no listener, so the first listener finishes before the second destroys the sender.
        // "later" appears in neither list.
        const std::vector<std::string> expected = nested
                                                      ? std::vector<std::string>{"outer", "captured", "outer after"}
                                                      : std::vector<std::string>{"outer", "outer after", "captured"};
        EXPECT_EQ(expected, calls);
    }
}

TEST(NodeTest, ReceiverDestructionRemovesItsListenersAndSenderDestructionReleasesReceivers)
{
    Node attributeSender;
    Node eventSender;
    int calls = 0;
    {
        Node receiver;
        // Passing a receiver ties the registration to its lifetime. The same receiver registers
        // twice here, and both registrations count: two calls from emitChange and one from
        // eventSend make 3.
        attributeSender.addListener(&receiver, [&](Attribute*, int) { ++calls; }, Attribute::ROLE_CHANGE);
        attributeSender.addListener(&receiver, [&](Attribute*, int) { ++calls; }, Attribute::ROLE_CHANGE);
        eventSender.eventAddListener("e", &receiver, Node::SYNCHRONOUS, [&](const Ferrow::BinaryData&) { ++calls; });
        attributeSender.emitChange();
        eventSender.eventSend("e");
        EXPECT_EQ(calls, 3);
    }
    attributeSender.emitChange();
    eventSender.eventSend("e");
    EXPECT_EQ(calls, 3);

    // The other way round: the receiver outlives the senders and must not touch them when destroyed.
    auto receiver = std::make_unique<Node>();
    {
        Node shortLivedAttribute;
        Node shortLivedSender;
        shortLivedAttribute.addListener(receiver.get(), [](Attribute*, int) {}, Attribute::ROLE_ALL);
        shortLivedSender.eventAddListener("e", receiver.get(), Node::SYNCHRONOUS, [](const Ferrow::BinaryData&) {});
    }
    receiver.reset();
}

TEST(NodeTest, SharedPtrIsNonOwningAndItsWeakFormExpiresAtDestruction)
{
    auto node = std::make_unique<Node>();
    // The temporary shared pointer is gone after this line, yet the weak one still locks: the
    // node's lifetime, not the caller's copy, keeps it valid.
    std::weak_ptr<Node> weak = node->sharedPtr();
    EXPECT_EQ(weak.lock().get(), node.get());
    Ostrel::Event<> event;
    int calls = 0;
    event.addListener(node->sharedPtr(), [&] { ++calls; });
    event.raise();
    // Destroys the node although the event was given its shared pointer; the second raise then
    // skips the listener, and calls stays at 1.
    node.reset();
    EXPECT_TRUE(weak.expired());
    event.raise();
    EXPECT_EQ(calls, 1);
}

TEST(NodeTest, NodeDestroyedInsideItsOwnListenerDoesNotWaitForItself)
{
    auto node = std::make_unique<Node>();
    Ostrel::Event<> event;
    // The node goes away inside the call registered under its own pointer. A destructor that
    // waited for that call to end would hang, so the return of raise is part of what is checked.
    event.addListener(node->sharedPtr(), [&] { node.reset(); });
    event.raise();
    EXPECT_EQ(node, nullptr);
}

TEST(NodeTest, LocalIdsAreDistinctAndGeneratedIdsArePositive)
{
    Node a;
    Node b;
    EXPECT_NE(a.id(), b.id());
    a.setId(42);
    EXPECT_EQ(a.id(), 42);
    std::set<int64_t> ids;
    for (int i = 0; i < 1000; ++i) {
        const int64_t id = Node::generateId();
        // Zero and negative values are ruled out one by one; the size of the set afterwards shows
        // that no id came twice.
        ASSERT_GT(id, 0);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(NodeTest, AfterUpdateQueueRunsInOrderOnTheEventLoopOrAtOnce)
{
    // The queue is drained by the event loop here, which needs an application object.
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    std::vector<int> order;
    Node::invokeAfterUpdate([&] { order.push_back(1); });
    Node::invokeAfterUpdate([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    QElapsedTimer timer;
    timer.start();
    // The time limit of 10 seconds turns a queue that never runs into a failed comparison instead
    // of an endless loop.
    while (order.size() < 2 && timer.elapsed() < 10000)
        QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    Node::invokeAfterUpdate([&] { order.push_back(3); });
    // Runs what is queued before returning, without a turn of the event loop.
    Node::processQueue();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(NodeTest, AfterUpdateQueueTakesFunctionsFromAnyThreadButRunsOnlyOnTheMainThread)
{
    // The threadsafe style runs the death test in a freshly started process, which suits a
    // statement that creates a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<int> order;
    // Joined before the queue is processed, so the function is certain to be queued and the main
    // thread alone touches order afterwards.
    std::thread([&] { Node::invokeAfterUpdate([&] { order.push_back(1); }); }).join();
    Node::processQueue();
    EXPECT_EQ(order, std::vector<int>{1});
#ifdef BREVIA_THREAD_CHECKS
    // Compiled only with the thread checks, since the expected message and abort come from them.
    EXPECT_DEATH(std::thread([] { Node::processQueue(); }).join(),
                 "Thread check failed: .*Ostrel::Node::processQueue.* called on thread [0-9]+ .*, but it belongs to the "
                 "main thread");
#endif
}

} // namespace
