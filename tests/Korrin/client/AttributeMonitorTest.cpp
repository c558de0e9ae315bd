/*
 * Feeds a client replica the messages a server would send and compares what the client sends back
 * byte for byte. Most tests pass bundles in through serverSends, which runs until a condition
 * holds, then edit or delete attributes of a node and look at the attribute's monitor, the object
 * map and the sent bundles. The server's ids for attributes (10, 11, 12) and the client's own (3,
 * 4) are separate numberings of the same attributes. The client's ids follow the order of first
 * use, so moving an edit changes the expected bytes. Locks, reverts and deletion are tested on the
 * same fixture.
 */
#include "AttributeReplicaTestSupport.h"

#include "support/GoldenBytes.h"
#include "support/TraceCapture.h"

#include "client/ConnectionManagerInternal.h"

#include "brisko/TypeRegistry.h"
#include "ostrel/AttributeLocation2f.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace ClientTest;

namespace {

// Base of the parameterised fixtures below as well, so that they share the counters and the owner
// of the document monitor's callbacks.
class AttributeMonitors : public AttributeReplicaTest
{
protected:
    // Counts the writes that reach the attribute and the changes the document monitor reports.
    void countChanges(Ostrel::Attribute& attribute)
    {
        attribute.addListener([this](Ostrel::Attribute*, int) { ++writes; }, Ostrel::Attribute::ROLE_CHANGE);
        // Node changes are reported for values from the server and for local edits alike, so a
        // test must count both kinds.
        replica().documentMonitor().onNodeChanged<ValueNode>(m_owner, [this](ValueNode*, Ostrel::Attribute*) {
            ++reports;
        });
    }

    int writes = 0;
    int reports = 0;
    // Registrations at the document monitor are tied to this object; tests whose callbacks refer
    // to their own locals reset it before they return.
    std::shared_ptr<int> m_owner = std::make_shared<int>(0);
};

TEST_F(AttributeMonitors, EveryWatchedAttributeHasOneScalarMonitorThatHoldsItsTypeAndLockGroup)
{
    const auto value = monitorOf(node->value);
    const auto label = monitorOf(node->label);
    ASSERT_TRUE(value && label);
    EXPECT_NE(value, label);
    EXPECT_EQ(value->typeId(), Brisko::ValueTypeId::Int32);
    EXPECT_EQ(value->attributeName(), "value");
    EXPECT_EQ(value->hostId(), node->id());
    ASSERT_TRUE(value->lockGroup());
    // Both attributes of the node share one lock group, which is why an edit of one can lock the
    // other in the time-out test below.
    EXPECT_EQ(value->lockGroup(), label->lockGroup());
    EXPECT_EQ(value->lockStatus(), Korrin::Unlocked);
    // A second registration of the attribute under another monitor is refused.
    auto other = std::make_shared<Korrin::AttributeMonitorSimple>(replica());
    const auto nodeMonitor = replica().objectMap().nodes.findObjectByLocalId(node->id());
    EXPECT_THROW(other->monitor(nodeMonitor, node->value, false), std::invalid_argument);
}

// An element whose "width" is a component of its "size" shorthand.
class ShorthandNode : public Korrin::Element
{
public:
    // The constructor's body runs after both members are built, so size can be named here although
    // it is declared after width.
    ShorthandNode() { width.setOwnerShorthand(&size); }

    Ostrel::AttributeT<int> width{this, "width"};
    Ostrel::AttributeT<int> size{this, "size"};
};

TEST_F(AttributeMonitors, AComponentOfAShorthandGetsNoMonitorOfItsOwn)
{
    // The type name has to be registered before the introduction arrives, because the element is
    // built from it and the cast below needs this class.
    replica().elementFactory()->addFactory<ShorthandNode>("shorthand_node");
    serverSends([this] { return document->findElementByGuid("g-s") != nullptr; },
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-s", 3, 1, "s", "shorthand_node"));
    auto* shorthand = dynamic_cast<ShorthandNode*>(document->findElementByGuid("g-s"));
    ASSERT_TRUE(shorthand);
    EXPECT_TRUE(monitorOf(shorthand->size));
    EXPECT_FALSE(monitorOf(shorthand->width));
}

TEST_F(AttributeMonitors, ServerValuesAreAppliedOnceAndNeverSentBack)
{
    // The listeners go on before the first server value, so that 7 is counted as the first write
    // and the first report.
    countChanges(node->value);
    serverSends([&] { return node->value.value() == 7; }, attributeIntroduce(2, 10, "value", int32Bytes(7)));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(reports, 1);
    // The same value again writes nothing and reports nothing; a new one does both.
    // The id-only introduction after it marks the end of the bundle's work.
    serverSends([&] { return replica().objectMap().attributes.findObjectByReadId(11) != nullptr; },
                attributeChange(10, int32Bytes(7)), attributeIntroduceOnlyId(2, 11, "label", Brisko::ValueTypeId::Text));
    // Both counters stay at 1: a value equal to the one held is dropped before it reaches the
    // attribute, so its listeners do not run either.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(reports, 1);
    serverSends([&] { return node->value.value() == 8; }, attributeChange(10, int32Bytes(8)));
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(reports, 2);
    // The monitor keeps the last synchronised value in its serialised form, so it can be compared
    // with message bytes directly.
    EXPECT_EQ(monitorOf(node->value)->lastValue(), int32Bytes(8));

    // The first thing this client sends is its own edit: nothing of the server's values went back.
    node->value.setValue(9);
    // The server's id 10 does not serve for sending: the client introduces the attribute again
    // under its own id 3, with node 2 as its host, and the value 9 travels in that introduction.
    std::vector<QByteArray> expected = nodeIntroductions();
    expected.push_back(bundleOf(attributeIntroduce(2, 3, "value", int32Bytes(9))));
    expectSent(expected);
    // Three reports in all: 7 and 8 from the server, then the local 9. The repeated 7 added none.
    EXPECT_EQ(reports, 3);
}

TEST_F(AttributeMonitors, EveryWriteAndTheDeletionOfAWatchedAttributeAreTouchedWhetherSentOrNot)
{
    std::vector<Ostrel::Attribute*> touched;
    // This callback is wider than the node change report: it also runs for edits that are not
    // captured and for deletion.
    replica().documentMonitor().onAttributeTouched(m_owner, [&](Ostrel::Attribute* attribute) {
        EXPECT_EQ(attribute->host(), node);
        touched.push_back(attribute);
    });
    EXPECT_TRUE(document->reportsChangesOf(node->value));
    EXPECT_TRUE(document->reportsChangesOf(node->label));
    // An attribute without a host is not watched, so the document reports nothing of it.
    Ostrel::AttributeT<int> loose(nullptr, "loose");
    EXPECT_FALSE(document->reportsChangesOf(loose));

    serverSends([&] { return node->value.value() == 7; }, attributeIntroduce(2, 10, "value", int32Bytes(7)));
    node->label.setValue(QStringLiteral("local"));
    // An edit while capture is closed is neither sent nor reported as a node change, yet touched.
    replica().setState(Korrin::Handshake);
    node->value.setValue(8);
    replica().setState(Korrin::Connected);
    // One entry per write, in order: the server's 7, the local label, and the 8 set while capture
    // was closed.
    const std::vector<Ostrel::Attribute*> writes{&node->value, &node->label, &node->value};
    EXPECT_EQ(touched, writes);
    // The element's deletion touches each of its watched attributes once more.
    const std::vector<Ostrel::Attribute*> watched{&node->value, &node->label};
    // The pointer is cleared only after the delete, because the callback compares each attribute's
    // host with it while the element is going away.
    delete node;
    node = nullptr;
    // Skips the three entries of the writes above. The addresses are only compared from here on,
    // never followed, and counting each leaves the order of deletion open.
    const std::vector<Ostrel::Attribute*> deleted(touched.begin() + qsizetype(writes.size()), touched.end());
    for (Ostrel::Attribute* attribute : watched)
        EXPECT_EQ(std::count(deleted.begin(), deleted.end(), attribute), 1);
    // The callback holds references to this test's locals, so its owner goes before they do.
    m_owner.reset();
}

class PlacedNode : public Korrin::Element
{
public:
    Ostrel::AttributeLocation2f location{this, "location"};
};

// A component of a shorthand has no monitor of its own: a write of it is touched as its shorthand's.
TEST_F(AttributeMonitors, AShorthandsComponentIsReportedThroughItsShorthand)
{
    replica().elementFactory()->addFactory<PlacedNode>("placed_node");
    serverSends([this] { return document->findElementByGuid("g-p") != nullptr; },
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-p", 3, 1, "p", "placed_node"));
    auto* placed = dynamic_cast<PlacedNode*>(document->findElementByGuid("g-p"));
    ASSERT_TRUE(placed);
    Ostrel::Attribute& x = placed->location.component(0);
    // No monitor is registered under the component's address, yet the document still says it
    // reports changes of it, since the question is answered through the shorthand.
    EXPECT_FALSE(replica().objectMap().attributes.findObjectByLocalId(&x));
    EXPECT_TRUE(document->reportsChangesOf(placed->location));
    EXPECT_TRUE(document->reportsChangesOf(x));

    std::vector<Ostrel::Attribute*> touched;
    replica().documentMonitor().onAttributeTouched(m_owner, [&](Ostrel::Attribute* attribute) {
        EXPECT_EQ(attribute->host(), placed);
        touched.push_back(attribute);
    });
    placed->location.component(0).setValue(4.0f);
    placed->location.component(1).setValue(-2.0f);
    // Two writes of two different components give two entries, both with the address of the whole
    // location and not of the component.
    const std::vector<Ostrel::Attribute*> writes{&placed->location, &placed->location};
    EXPECT_EQ(touched, writes);
    m_owner.reset();
}

TEST_F(AttributeMonitors, ALocalEditIntroducesTheAttributeOnceThenSendsChanges)
{
    node->value.setValue(5);
    node->value.setValue(6);
    std::vector<QByteArray> expected = nodeIntroductions();
    // The first edit carries name, type and value under the new id 3; the second needs only that
    // id and the new value.
    expected.push_back(bundleOf(attributeIntroduce(2, 3, "value", int32Bytes(5))));
    expected.push_back(bundleOf(attributeChange(3, int32Bytes(6))));
    expectSent(expected);
    // Once introduced, the attribute can be found by its write id, and the lookup leads to the
    // same monitor.
    EXPECT_EQ(replica().objectMap().attributes.findObjectByWriteId(3), monitorOf(node->value));
}

TEST_F(AttributeMonitors, AnEditWhileCaptureIsClosedIsNeitherSentNorReverted)
{
    // Any state but Connected would do for the point of this test only if it closes capture;
    // Handshake does, and the value itself still changes locally.
    replica().setState(Korrin::Handshake);
    node->value.setValue(5);
    EXPECT_EQ(node->value.value(), 5);
    replica().setState(Korrin::Connected);
    node->label.setValue(QStringLiteral("after"));
    std::vector<QByteArray> expected = nodeIntroductions();
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    monitorOf(node->label)->serialize(writer);
    // The label gets id 3, the first free one, which shows that the uncaptured edit of value did
    // not use up an id. The payload comes from the monitor's own serialisation, while the framing
    // around it is still compared.
    expected.push_back(bundleOf(attributeIntroduce(2, 3, "label", bundle.bytes(), Brisko::ValueTypeId::Text)));
    expectSent(expected);
}

struct RevertCase
{
    const char* name;
    // When true the server sends 7 before the lock; when false it only introduces the attribute by
    // id, so there is no value to go back to.
    bool serverValueFirst;
};

class AttributeRevert : public AttributeMonitors, public testing::WithParamInterface<RevertCase>
{
};

// An edit of an attribute another client holds goes back to the last synchronised value, or to no explicit
// value when there was none, and nothing is sent.
TEST_P(AttributeRevert, AnEditOfAnAttributeLockedByAnotherClientIsUndone)
{
    if (GetParam().serverValueFirst)
        serverSends([&] { return node->value.value() == 7; }, attributeIntroduce(2, 10, "value", int32Bytes(7)));
    else
        serverSends([&] { return replica().objectMap().attributes.findObjectByReadId(10) != nullptr; },
                    attributeIntroduceOnlyId(2, 10, "value"));
    // A lock message names the attribute by the server's id, so id 10 must have been introduced
    // first in either case. Holder 99 is another connection.
    serverSends([&] { return monitorOf(node->value)->lockStatus() == Korrin::LockedByOther; }, attributeLock(10, 99));
    node->value.setValue(42);
    if (GetParam().serverValueFirst) {
        EXPECT_EQ(node->value.value(), 7);
    } else {
        // Without a synchronised value the explicit layer is cleared, rather than filled with a
        // default that would look like a real edit.
        EXPECT_FALSE(node->value.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT));
    }
    // The next message this client sends is the label's edit: the locked edit sent nothing.
    node->label.setValue(QStringLiteral("x"));
    // Three bundles are the node introductions and the label's; a message for the refused 42 would
    // make it four.
    const std::vector<QByteArray> sent = sentSince(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_BYTES_EQ(sent[0], nodeIntroductions()[0]);
}

INSTANTIATE_TEST_SUITE_P(LastValue, AttributeRevert,
                         testing::Values(RevertCase{"synchronised", true}, RevertCase{"none", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LockCase
{
    const char* name;
    // Connection id of the lock's holder: 17 is this client's own, 99 stands for another client.
    uint32_t holder;
    bool unlockAfter;
    Korrin::AttributeLockStatus expected;
};

class AttributeLockMessages : public AttributeMonitors, public testing::WithParamInterface<LockCase>
{
};

TEST_P(AttributeLockMessages, TheServersLockMessagesSetTheStatusAndTellTheHost)
{
    const LockCase& c = GetParam();
    QList<QByteArray> told;
    Ostrel::Node receiver(nullptr, "receiver");
    // Synchronous delivery runs the callback as the event is sent, so the list needs no further
    // pumping before it is counted.
    node->eventAddListener("lock-status-change", &receiver, Ostrel::Node::SYNCHRONOUS,
                           [&](const Ferrow::BinaryData& data) { told.append(data.bytes()); });
    serverSends([&] { return node->value.value() == 1; }, attributeIntroduce(2, 10, "value", int32Bytes(1)));
    // Waits for any status other than Unlocked, so a holder taken for the wrong client fails at
    // the comparison below instead of in the wait.
    serverSends([&] { return monitorOf(node->value)->lockStatus() != Korrin::Unlocked; }, attributeLock(10, c.holder));
    if (c.unlockAfter)
        serverSends([&] { return monitorOf(node->value)->lockStatus() == Korrin::Unlocked; }, attributeUnlock(10));
    EXPECT_EQ(monitorOf(node->value)->lockStatus(), c.expected);
    EXPECT_EQ(replica().lockStatus(node->value), c.expected);
    EXPECT_EQ(told.size(), c.unlockAfter ? 2 : 1);
    // The event carries just the attribute's name, the same for lock and unlock; a listener has to
    // ask for the status itself.
    Ferrow::BinaryData name;
    name.writeString(QByteArray("value"));
    for (const QByteArray& payload : told)
        EXPECT_EQ(payload, name.bytes());
}

INSTANTIATE_TEST_SUITE_P(Holders, AttributeLockMessages,
                         testing::Values(LockCase{"thisClient", 17, false, Korrin::LockedByMe},
                                         LockCase{"another", 99, false, Korrin::LockedByOther},
                                         LockCase{"thisClientThenUnlock", 17, true, Korrin::Unlocked},
                                         LockCase{"anotherThenUnlock", 99, true, Korrin::Unlocked}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AttributeMonitors, WithALockTimeOutAnEditLocksItsWholeGroupAndLaterEditsOnlyRefresh)
{
    // A time-out other than 0 is what makes a plain edit ask for locks.
    replica().setLockTimeout(5);
    node->value.setValue(5);
    std::vector<QByteArray> expected = nodeIntroductions();
    expected.push_back(bundleOf(attributeIntroduce(2, 3, "value", int32Bytes(5))));
    // A lock message refers to the attribute by id alone, so it must follow the introduction that
    // made id 3 known.
    expected.push_back(bundleOf(attributeLock(3, kOwnConnectionId)));
    // The label is not known yet: it is introduced by id before its lock.
    expected.push_back(bundleOf(attributeIntroduceOnlyId(2, 4, "label", Brisko::ValueTypeId::Text)));
    expected.push_back(bundleOf(attributeLock(4, kOwnConnectionId)));
    expectSent(expected);
    // The status stays at requested after sending; LockedByMe comes only with the server's own
    // lock message.
    EXPECT_EQ(monitorOf(node->value)->lockStatus(), Korrin::LockRequestedByMe);
    EXPECT_EQ(monitorOf(node->label)->lockStatus(), Korrin::LockRequestedByMe);
    const Ferrow::TimeStamp firstLock = monitorOf(node->label)->lockTime();

    // Requested locks are not asked for again; their time moves on.
    node->value.setValue(6);
    // Only the new value goes out: no second lock for id 3 or 4.
    expectSent({bundleOf(attributeChange(3, int32Bytes(6)))});
    // Equal times are allowed, because both edits may fall on the same clock reading.
    EXPECT_GE(monitorOf(node->label)->lockTime(), firstLock);
}

TEST_F(AttributeMonitors, WithoutALockTimeOutAnEditLocksNothing)
{
    node->value.setValue(5);
    node->value.setValue(6);
    std::vector<QByteArray> expected = nodeIntroductions();
    expected.push_back(bundleOf(attributeIntroduce(2, 3, "value", int32Bytes(5))));
    expected.push_back(bundleOf(attributeChange(3, int32Bytes(6))));
    expectSent(expected);
    EXPECT_EQ(monitorOf(node->value)->lockStatus(), Korrin::Unlocked);
}

TEST_F(AttributeMonitors, AGroupWithAMemberLockedByAnotherClientLocksNone)
{
    TestSupport::TraceCapture trace;
    serverSends([&] { return replica().objectMap().attributes.findObjectByReadId(11) != nullptr; },
                attributeIntroduceOnlyId(2, 11, "label", Brisko::ValueTypeId::Text));
    serverSends([&] { return monitorOf(node->label)->lockStatus() == Korrin::LockedByOther; }, attributeLock(11, 99));
    // The group is locked as a whole or not at all: label is held by 99, so value stays unlocked
    // too.
    monitorOf(node->value)->lockToMeAllInGroup();
    EXPECT_EQ(monitorOf(node->value)->lockStatus(), Korrin::Unlocked);
    EXPECT_EQ(trace.count("AttributeMonitor::lockToMeAllInGroup # Someone has locked one of the target attributes"), 1);
    // The first message after it is the explicit lock below: the group sent nothing. Without a lock
    // time-out the connection's next update releases that lock again.
    replica().setLock(node->value, true, Ferrow::TimeStamp::currentTime());
    // The explicit lock names one attribute and is not stopped by the foreign lock on label. As no
    // value was edited, value is introduced by id only, and it gets id 3 because the refused group
    // lock used none.
    std::vector<QByteArray> expected = nodeIntroductions();
    expected.push_back(bundleOf(attributeIntroduceOnlyId(2, 3, "value")));
    expected.push_back(bundleOf(attributeLock(3, kOwnConnectionId)));
    expected.push_back(bundleOf(attributeUnlock(3)));
    expectSent(expected);
}

TEST_F(AttributeMonitors, OldLocksAreReleasedAfterTheTimeOutAndYoungerOnesKept)
{
    // The connection's own updates release due locks too, at the real time: the time-out is long enough
    // that they agree with the call below.
    replica().setLockTimeout(60);
    // One time stamp serves for both locks and for the release, so the ages are exactly 60 and 30
    // seconds. With a time-out of 60 the first is due, since reaching the limit counts, and the
    // second is not.
    const Ferrow::TimeStamp now = Ferrow::TimeStamp::currentTime();
    replica().setLock(node->value, true, now - Ferrow::TimeStamp::fromSecondsI(60));
    replica().setLock(node->label, true, now - Ferrow::TimeStamp::fromSecondsI(30));
    replica().releaseOldLocks(now);
    EXPECT_EQ(replica().lockStatus(node->value), Korrin::Unlocked);
    EXPECT_EQ(replica().lockStatus(node->label), Korrin::LockRequestedByMe);
    std::vector<QByteArray> expected = nodeIntroductions();
    expected.push_back(bundleOf(attributeIntroduceOnlyId(2, 3, "value")));
    expected.push_back(bundleOf(attributeLock(3, kOwnConnectionId)));
    expected.push_back(bundleOf(attributeIntroduceOnlyId(2, 4, "label", Brisko::ValueTypeId::Text)));
    expected.push_back(bundleOf(attributeLock(4, kOwnConnectionId)));
    expected.push_back(bundleOf(attributeUnlock(3)));
    expectSent(expected);
    // With a time-out of 0 every lock is due at the next call.
    replica().setLockTimeout(0);
    // Only label's lock is left, 30 seconds old, so a single unlock of id 4 follows; value was
    // released before and is not unlocked again.
    replica().releaseOldLocks(now);
    expectSent({bundleOf(attributeUnlock(4))});
}

TEST_F(AttributeMonitors, ALockOfAnUnwatchedAttributeIsRefused)
{
    TestSupport::TraceCapture trace;
    Ostrel::AttributeT<int> loose(nullptr, "loose");
    replica().setLock(loose, true, Ferrow::TimeStamp::currentTime());
    EXPECT_EQ(trace.count("Lock failed, no monitor"), 1);
    // Without a monitor the status reads as Unlocked, so a caller cannot tell a refused lock from
    // a free attribute by the status alone.
    EXPECT_EQ(replica().lockStatus(loose), Korrin::Unlocked);
}

TEST_F(AttributeMonitors, ADeletedAttributeLeavesTheMapsAndItsMonitorGoesLater)
{
    serverSends([&] { return node->value.value() == 3; }, attributeIntroduce(2, 10, "value", int32Bytes(3)));
    node->value.setValue(4);
    // Waits until the edit has been sent, so that the attribute holds a write id as well as a read
    // id; otherwise the lookup by write id below would find nothing for the wrong reason.
    sentSince(3);
    // The label's monitor is made when asked for: both attributes hold one before the deletion.
    ASSERT_TRUE(monitorOf(node->label));
    // The count covers all monitors in the process, so only the difference is checked: two fewer,
    // for value and label.
    const int live = Korrin::AttributeMonitor::totalAttributeMonitorCount();
    std::weak_ptr<Korrin::AttributeMonitorSimple> weak = monitorOf(node->value);
    delete node;
    node = nullptr;
    auto& attributes = replica().objectMap().attributes;
    // Both ids are gone as soon as the delete returns, while the monitor itself may live on until
    // the connection has been pumped.
    EXPECT_FALSE(attributes.findObjectByReadId(10));
    EXPECT_FALSE(attributes.findObjectByWriteId(3));
    pumpUntil([&] { return weak.expired(); });
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(Korrin::AttributeMonitor::totalAttributeMonitorCount(), live - 2);
}

TEST_F(AttributeMonitors, MonitorsOfOneTypeKeepTheirFormWhenAnotherGoesOrTheRegistryChanges)
{
    serverSends([this] { return document->findElementByGuid("g-w") != nullptr; },
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-w", 3, 1, "w", "value_node"));
    auto* other = dynamic_cast<ValueNode*>(document->findElementByGuid("g-w"));
    ASSERT_TRUE(other);
    serverSends([&] { return node->value.value() == 3 && other->value.value() == 5; },
                attributeIntroduce(2, 10, "value", int32Bytes(3)), attributeIntroduce(3, 12, "value", int32Bytes(5)));
    // A later registration for the class serves new monitors; these two keep the form they started with.
    replica().connectionManagerInternal()->typeRegistry().registerCustomType<Ostrel::AttributeT<int>>(
        Brisko::ValueTypeId::Int32,
        [](const Ostrel::Attribute*, uint32_t& typeId, uint32_t& extra) -> Brisko::TypeRegistry::Writer {
            typeId = Brisko::ValueTypeId::Int32;
            extra = 0;
            // This writer emits nothing, so a monitor that wrongly took the new form would show up
            // as missing value bytes in the bundle compared below.
            return [](Brisko::BundleWriterCore&) {};
        },
        [](Ostrel::Attribute*) { return Brisko::TypeRegistry::Reader(); }, 0);

    other->value.setValue(6);
    const std::vector<QByteArray> introduced = sentSince(3);
    ASSERT_FALSE(introduced.empty());
    auto& attributes = replica().objectMap().attributes;
    // The ids are looked up instead of written out, as two nodes were introduced and the test does
    // not depend on which came first.
    const uint32_t nodeWriteId = replica().objectMap().nodes.writeIdByLocalId(other->id());
    const uint32_t writeId = attributes.writeIdByLocalId(&other->value);
    ASSERT_NE(writeId, 0u);
    EXPECT_BYTES_EQ(introduced.back(), bundleOf(attributeIntroduce(nodeWriteId, writeId, "value", int32Bytes(6))));

    // The other monitor of the type goes with its attribute; this one still reads and writes its values.
    std::weak_ptr<Korrin::AttributeMonitorSimple> gone = monitorOf(node->value);
    delete node;
    node = nullptr;
    pumpUntil([&] { return gone.expired(); });
    // Takes what the deletion sent, so that the last comparison sees only the change to 10.
    sentSince(1);
    // The change names the server's id 12, and its value is still decoded by the form this monitor
    // began with.
    serverSends([&] { return other->value.value() == 9; }, attributeChange(12, int32Bytes(9)));
    EXPECT_EQ(monitorOf(other->value)->lastValue(), int32Bytes(9));
    other->value.setValue(10);
    expectSent({bundleOf(attributeChange(writeId, int32Bytes(10)))});

    // An attribute of the class watched after the registration takes the new form, which reads nothing.
    TestSupport::TraceCapture trace;
    serverSends([this] { return document->findElementByGuid("g-x") != nullptr; },
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-x", 4, 1, "x", "value_node"));
    auto* later = dynamic_cast<ValueNode*>(document->findElementByGuid("g-x"));
    ASSERT_TRUE(later);
    EXPECT_EQ(trace.count("Could not create valid de/serializer for \"value\""), 1);
    const Brisko::BundleCore bundle(int32Bytes(4));
    Brisko::BundleReaderCore reader(bundle);
    // The empty reader is stored as it is, so the failure shows only when it is called.
    EXPECT_THROW(monitorOf(later->value)->deserialize(reader), std::bad_function_call);
    // The order matters: the call above throws before it consumes the value, so the same bundle
    // reader can still serve the older monitor here.
    EXPECT_NO_THROW(monitorOf(other->value)->deserialize(reader));
}

} // namespace
