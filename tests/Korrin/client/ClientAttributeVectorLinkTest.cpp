// Vector links in both directions on a replica: the server's sets, inserts, changes and erases reach the
// vector without being sent back, and local edits go out as the vector messages.
#include "VectorReplicaTestSupport.h"

#include "client/NodeMonitor.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"

#include "support/ThrownText.h"
#include "support/TraceCapture.h"

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace ClientTest;

namespace {

using Korrin::AttributeMonitorVectorContainer;
using Ostrel::AttributeEvent;

constexpr uint32_t kInts = 0x1000009;
constexpr uint32_t kPoints = 0x1000011;

// Gives null for a missing monitor and also when the link was made for another element type, so T
// must match the attribute's elements. The result does not own the link and is valid only while
// the link lives.
template <typename T>
Korrin::ClientAttributeVectorLink<T>* linkOf(AttributeMonitorVectorContainer* monitor)
{
    return monitor ? dynamic_cast<Korrin::ClientAttributeVectorLink<T>*>(monitor->link().get()) : nullptr;
}

TEST_F(VectorReplica, EachLinkedElementTypeGetsAVectorMonitorWithItsTypeId)
{
    const std::pair<const Ostrel::Attribute*, uint32_t> cases[] = {
        {&node->ints, 0x1000009},   {&node->floats, 0x1000003}, {&node->longs, 0x100000b},
        {&node->points, 0x1000011}, {&node->colors, 0x1000030}, {&node->path, 0x1000035},
    };
    for (const auto& [attribute, typeId] : cases) {
        SCOPED_TRACE(attribute->name().constData());
        AttributeMonitorVectorContainer* monitor = monitorOf(*attribute);
        ASSERT_NE(monitor, nullptr);
        EXPECT_EQ(monitor->typeId(), typeId);
        EXPECT_EQ(monitor->hostId(), node->id());
        ASSERT_TRUE(monitor->link());
        // The monitor and its link exist as soon as the node is known, but the flag waits for
        // values from the server.
        EXPECT_FALSE(monitor->valuesReceived());
    }
    Ostrel::AttributeT<int> scalar(nullptr, "scalar");
    EXPECT_FALSE(AttributeMonitorVectorContainer::isSupportedVectorContainer(&scalar));
    // Null is not answered with false. It ends in the exception the language raises for typeid on
    // a dereferenced null pointer, so a caller has to rule out null first.
    EXPECT_THROW(AttributeMonitorVectorContainer::isSupportedVectorContainer(nullptr), std::bad_typeid);
}

TEST_F(VectorReplica, ServerChangesReachTheVectorAndTheDocumentMonitorAndAreNotSentBack)
{
    // The vector runs through {1, 2, 3}, {1, 2, 3, 4}, {9, 2, 3, 4}, {9, 3, 4} and {7, 8}. Each
    // condition is false before its own message is applied, so no step can pass on the result of
    // the one before.
    serverSends([this] { return node->ints.size() == 3; },
                vectorIntroduce(2, 10, kInts, "ints", 3, elementBytes<int>({1, 2, 3})));
    serverSends([this] { return node->ints.size() == 4; },
                elementMessage<Korrin::MessageAttributeVectorElementInsert>(10, 3, elementBytes<int>({4})));
    serverSends([this] { return node->ints.at(0) == 9; },
                elementMessage<Korrin::MessageAttributeVectorElementChanged>(10, 0, elementBytes<int>({9})));
    serverSends([this] { return node->ints.size() == 3; }, elementErased(10, 1));
    serverSends([this] { return node->ints.size() == 2; }, vectorChanged(10, 2, elementBytes<int>({7, 8})));
    EXPECT_EQ(node->ints.values(), (std::vector<int>{7, 8}));
    EXPECT_TRUE(monitorOf(node->ints)->valuesReceived());
    // The introduction and the whole-vector change both report REPLACED with index 0, while
    // element reports carry the index from the message.
    const std::vector<VectorReport> expected{{"ints", AttributeEvent::REPLACED, 0}, {"ints", AttributeEvent::INSERTED, 3},
                                             {"ints", AttributeEvent::CHANGED, 0},  {"ints", AttributeEvent::ERASED, 1},
                                             {"ints", AttributeEvent::REPLACED, 0}};
    EXPECT_EQ(reports, expected);

    // Nothing of the above went back: the first thing the client sends is this local set, which introduces
    // the vector under this client's own write id.
    node->ints.replaceAll({5});
    std::vector<QByteArray> sent = hostIntroductions();
    // A whole set brings its elements along, so it goes out as a full introduction even though the
    // server introduced the vector before. An element edit in the same state sends an id-only
    // introduction instead.
    sent.push_back(bundleOf(vectorIntroduce(2, 3, kInts, "ints", 1, elementBytes<int>({5}))));
    expectSent(sent);
}

TEST_F(VectorReplica, LocalEditsOfAKnownVectorGoOutAsElementAndWholeVectorMessages)
{
    node->ints.replaceAll({1, 2}); // introduces the vector (write id 3)
    // From {1, 2} the edits lead to {6, 1, 2}, {6, 20, 2}, {20, 2}, {4, 5, 6} and {}. The indexes
    // in the messages refer to the vector as it was at that moment, so the order of sending has to
    // be the order of editing.
    node->ints.insertAt(0, 6);
    node->ints.setAt(1, 20);
    node->ints.setAt(1, 20); // unchanged: nothing
    node->ints.eraseAt(0);
    node->ints.replaceAll({4, 5, 6});
    node->ints.replaceAll({});
    std::vector<QByteArray> sent = hostIntroductions();
    sent.push_back(bundleOf(vectorIntroduce(2, 3, kInts, "ints", 2, elementBytes<int>({1, 2}))));
    sent.push_back(bundleOf(elementMessage<Korrin::MessageAttributeVectorElementInsert>(3, 0, elementBytes<int>({6}))));
    sent.push_back(bundleOf(elementMessage<Korrin::MessageAttributeVectorElementChanged>(3, 1, elementBytes<int>({20}))));
    sent.push_back(bundleOf(elementErased(3, 0)));
    sent.push_back(bundleOf(vectorChanged(3, 3, elementBytes<int>({4, 5, 6}))));
    // Emptying a known vector is one whole-vector message with count 0 and no bytes, not a series
    // of erases.
    sent.push_back(bundleOf(vectorChanged(3, 0, QByteArray())));
    expectSent(sent);
}

TEST_F(VectorReplica, AnElementEditBeforeTheServersValuesArrivedIntroducesTheWholeVector)
{
    // This element enters without a message, so the server cannot know it. A plain insert at index
    // 1 would refer to a vector the server does not have, and the introduction therefore carries
    // both points.
    node->points.storage() = {{1, 2}};
    node->points.insertAt(1, {3, 4});
    // Known now: the next edit is an element message.
    node->points.eraseAt(0);
    std::vector<QByteArray> sent = hostIntroductions();
    sent.push_back(bundleOf(vectorIntroduce(2, 3, kPoints, "points", 2, elementBytes<Point>({{1, 2}, {3, 4}}))));
    sent.push_back(bundleOf(elementErased(3, 0)));
    expectSent(sent);
}

TEST_F(VectorReplica, AnElementEditOfAVectorTheServerIntroducedNamesItByIdThenSendsTheElement)
{
    // The server already holds both elements here, so it can place an insert at index 2 without
    // getting the vector again.
    serverSends([this] { return node->ints.size() == 2; },
                vectorIntroduce(2, 10, kInts, "ints", 2, elementBytes<int>({1, 2})));
    // The server's values are here but this client has no write id for the vector yet: an id-only
    // introduction, then the element message under the new write id; no whole vector.
    node->ints.insertAt(2, 3);
    node->ints.eraseAt(0);
    std::vector<QByteArray> sent = hostIntroductions();
    sent.push_back(bundleOf(attributeIntroduceOnlyId(2, 3, "ints", kInts)));
    sent.push_back(bundleOf(elementMessage<Korrin::MessageAttributeVectorElementInsert>(3, 2, elementBytes<int>({3}))));
    // The second edit needs no introduction, because the first one already gave the vector write
    // id 3.
    sent.push_back(bundleOf(elementErased(3, 0)));
    expectSent(sent);
}

TEST_F(VectorReplica, AReceivedSetReplacesTheWholeVectorWithoutComparing)
{
    struct Case
    {
        const char* name;
        std::vector<int> before;
        QByteArray bytes;
        // The count travels apart from the bytes and decides how many elements are read. With
        // three ints and a count of 2 the third is ignored; with two ints and a count of 3 the
        // read fails.
        unsigned int count;
        bool throws;
        std::vector<int> after;
        // Replacing empty by empty gives no report, but equal non-empty values do, since the
        // contents are not compared.
        size_t reports;
    } cases[] = {
        // First, so that the values-received flag is seen to stay clear after a failure.
        {"short bytes", {1}, elementBytes<int>({5, 6}), 3, true, {1}, 0},
        {"empty by empty", {}, QByteArray(), 0, false, {}, 0},
        {"emptied", {1}, QByteArray(), 0, false, {}, 1},
        {"bytes behind the count", {}, elementBytes<int>({5, 6, 7}), 2, false, {5, 6}, 1},
        {"same values", {5, 6}, elementBytes<int>({5, 6}), 2, false, {5, 6}, 1},
    };
    // The same monitor serves all the rows, so its values-received flag carries over from row to
    // row and the order of the table matters.
    AttributeMonitorVectorContainer* monitor = monitorOf(node->ints);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node->ints.storage() = c.before;
        reports.clear();
        if (c.throws) {
            // Two of the three elements could be read before the error, yet the vector keeps {1}.
            // The elements must therefore be decoded completely before the vector is touched.
            EXPECT_EQ(TestSupport::thrownText<std::out_of_range>([&] { monitor->setValues(c.bytes, c.count); }),
                      "BundleReader::read # tried to read past the end");
            EXPECT_FALSE(monitor->valuesReceived());
        } else {
            monitor->setValues(c.bytes, c.count);
            // Holds for the empty set too: values count as received even when nothing changed and
            // nothing was reported.
            EXPECT_TRUE(monitor->valuesReceived());
        }
        EXPECT_EQ(node->ints.values(), c.after);
        EXPECT_EQ(reports.size(), c.reports);
        // The flag has to be down after a throw as well as after a normal return. The local change
        // after the loop shows that the link still sends.
        EXPECT_FALSE(linkOf<int>(monitor)->isReceiving());
    }
    // Nothing was sent back, also not after the failed set: the next local change is the first message.
    node->ints.replaceAll({1});
    std::vector<QByteArray> sent = hostIntroductions();
    sent.push_back(bundleOf(vectorIntroduce(2, 3, kInts, "ints", 1, elementBytes<int>({1}))));
    expectSent(sent);
}

TEST_F(VectorReplica, AReceivedElementOutsideTheVectorIsLoggedAndChangesNothing)
{
    struct Case
    {
        const char* name;
        // The calls go straight to the monitor, without a server message or an id lookup, so the
        // index check under test is the link's own.
        std::function<void(AttributeMonitorVectorContainer&)> receive;
        const char* warning;
    } cases[] = {
        {"insert below", [](auto& m) { m.elementInsert(-1, elementBytes<int>({9})); },
         "ClientAttributeVectorLink::receiveElementInsert # invalid index -1, vector size: 3"},
        {"insert beyond the end", [](auto& m) { m.elementInsert(4, elementBytes<int>({9})); },
         "ClientAttributeVectorLink::receiveElementInsert # invalid index 4, vector size: 3"},
        {"change below", [](auto& m) { m.elementChange(-2, elementBytes<int>({9})); },
         "ClientAttributeVectorLink::receiveElementChange # invalid index -2, vector size: 3"},
        {"change at the end", [](auto& m) { m.elementChange(3, elementBytes<int>({9})); },
         "ClientAttributeVectorLink::receiveElementChange # invalid index 3, vector size: 3"},
        {"erase below", [](auto& m) { m.elementErase(-1); },
         "ClientAttributeVectorLink::receiveElementErase # invalid index -1, vector size: 3"},
        {"erase at the end", [](auto& m) { m.elementErase(3); },
         "ClientAttributeVectorLink::receiveElementErase # invalid index 3, vector size: 3"},
    };
    // With three elements an insert may use 0 to 3, where 3 appends, while a change or erase may
    // use 0 to 2. The table takes the first index beyond each range, and a negative one for each
    // operation.
    node->ints.storage() = {1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row keeps the warnings apart, so exactly one line is expected.
        TestSupport::TraceCapture trace;
        c.receive(*monitorOf(node->ints));
        EXPECT_EQ(trace.lines(Ferrow::Trace::Warning), std::vector<QByteArray>{c.warning});
        EXPECT_EQ(node->ints.values(), (std::vector<int>{1, 2, 3}));
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(VectorReplica, ShortElementBytesThrowAndLeaveTheVectorAsItWas)
{
    node->points.storage() = {{1, 2}};
    AttributeMonitorVectorContainer* monitor = monitorOf(node->points);
    // One float is half of a Point, so reading the second coordinate runs past the end. Index 0 is
    // valid for both calls, which leaves the bytes as the cause of the exception.
    const QByteArray shortBytes = elementBytes<float>({5});
    EXPECT_EQ(TestSupport::thrownText<std::out_of_range>([&] { monitor->elementInsert(0, shortBytes); }),
              "BundleReader::read # tried to read past the end");
    EXPECT_EQ(TestSupport::thrownText<std::out_of_range>([&] { monitor->elementChange(0, shortBytes); }),
              "BundleReader::read # tried to read past the end");
    EXPECT_EQ(node->points.values(), (std::vector<Point>{{1, 2}}));
    EXPECT_FALSE(linkOf<Point>(monitor)->isReceiving());
    EXPECT_TRUE(reports.empty());
}

TEST_F(VectorReplica, AReceivedElementChangeIsAChangeByTheElementTypesOwnComparison)
{
    // NaN is unequal to itself, so receiving it over a stored NaN counts as a change and is
    // reported, although the bytes are the same.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Glenmar::BezierNode zero;
    // Nine coordinates that are off by 1e-7 still count as equal to zero, while a single one off
    // by 1e-6, as in the next node, makes the whole element different. Colours have no such
    // tolerance: there 1e-7 is already a change.
    const Glenmar::BezierNode near({1e-7f, 1e-7f, 1e-7f}, {1e-7f, 1e-7f, 1e-7f}, {1e-7f, 1e-7f, 1e-7f});
    const Glenmar::BezierNode far({0, 0, 0}, {1e-6f, 0, 0}, {0, 0, 0});
    struct Case
    {
        const char* name;
        // Puts the old element in place just before the comparison. The long 0x100000005 has the
        // same lower 32 bits as the stored 5, so a comparison cut to 32 bits would miss that
        // change.
        std::function<void()> store;
        Ostrel::Attribute* attribute;
        QByteArray received;
        bool changed;
    } cases[] = {
        {"point within float precision", [&] { node->points.storage() = {{0, 0}}; }, &node->points,
         elementBytes<Point>({{1e-8f, 0}}), false},
        {"point beyond it", [&] { node->points.storage() = {{0, 0}}; }, &node->points, elementBytes<Point>({{1e-6f, 0}}), true},
        {"Bezier node within", [&] { node->path.storage() = {zero}; }, &node->path, elementBytes<Glenmar::BezierNode>({near}), false},
        {"Bezier node beyond", [&] { node->path.storage() = {zero}; }, &node->path, elementBytes<Glenmar::BezierNode>({far}), true},
        {"NaN by NaN", [&] { node->floats.storage() = {nan}; }, &node->floats, elementBytes<float>({nan}), true},
        {"equal float", [&] { node->floats.storage() = {0.5f}; }, &node->floats, elementBytes<float>({0.5f}), false},
        {"colour exactly", [&] { node->colors.storage() = {{0, 0, 0, 1}}; }, &node->colors,
         elementBytes<Ferrow::ColorPMA>({{0, 0, 1e-7f, 1}}), true},
        {"equal long", [&] { node->longs.storage() = {5}; }, &node->longs, elementBytes<long>({5}), false},
        {"other long", [&] { node->longs.storage() = {5}; }, &node->longs, elementBytes<long>({0x100000005L}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.store();
        reports.clear();
        AttributeMonitorVectorContainer* monitor = monitorOf(*c.attribute);
        QByteArray before;
        unsigned int count = 0;
        // Reading the vector back as bytes lets one loop check every element type, and it compares
        // NaN by its bits rather than by value.
        monitor->getValues(before, count);
        monitor->elementChange(0, c.received);
        QByteArray after;
        monitor->getValues(after, count);
        EXPECT_EQ(count, 1u);
        if (c.changed) {
            EXPECT_EQ(reports, (std::vector<VectorReport>{{c.attribute->name(), AttributeEvent::CHANGED, 0}}));
            EXPECT_EQ(after.toHex(), c.received.toHex());
        } else {
            EXPECT_TRUE(reports.empty());
            // An element judged equal is not stored either: the vector keeps the old bits, so a
            // received 1e-8 leaves the stored 0 in place.
            EXPECT_EQ(after.toHex(), before.toHex());
        }
    }
}

TEST_F(VectorReplica, ALocalChangeWhileCaptureIsClosedIsReportedButNotSent)
{
    // Leaving the Connected state closes capture. Edits made now change the vector and are
    // reported, but they are dropped for sending and not kept for later.
    replica().setState(Korrin::Handshake);
    node->ints.insertAt(0, 1);
    node->ints.replaceAll({2, 3});
    EXPECT_EQ(reports, (std::vector<VectorReport>{{"ints", AttributeEvent::INSERTED, 0}, {"ints", AttributeEvent::REPLACED, 0}}));
    replica().setState(Korrin::Connected);
    // The first message after reopening is the next change.
    node->points.replaceAll({{1, 1}});
    std::vector<QByteArray> sent = hostIntroductions();
    // The points vector gets write id 3, the first one free, so the edits that were not sent did
    // not use up an id.
    sent.push_back(bundleOf(vectorIntroduce(2, 3, kPoints, "points", 1, elementBytes<Point>({{1, 1}}))));
    expectSent(sent);
}

TEST_F(VectorReplica, WhileANodesAddedReportIsPendingAWholeVectorSetIsNotReportedButAnElementChangeIs)
{
    std::vector<QByteArray> added;
    auto token = std::make_shared<int>(0);
    replica().documentMonitor().onNodeAdded<VectorNode>(token, [&](VectorNode* added_) { added.push_back(added_->name()); });
    // Begin and end carry the same id, 77. The node, its vector and the insert arrive between
    // them, while the node's own report is still outstanding.
    Korrin::MessageTransactionBegin begin;
    begin.transactionId = 77;
    serverSends([&] { return !added.empty(); }, begin,
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-w", 3, 1, "w", "vector_node"),
                vectorIntroduce(3, 11, kInts, "ints", 1, elementBytes<int>({1})),
                elementMessage<Korrin::MessageAttributeVectorElementInsert>(11, 1, elementBytes<int>({2})),
                Korrin::MessageTransactionEnd(77, 0));
    EXPECT_EQ(added, std::vector<QByteArray>{"w"});
    // The elements of the introduction belong to the node that is about to be reported, so they
    // get no report. The insert at index 1 does, even though it comes before the node's own
    // report.
    EXPECT_EQ(reports, (std::vector<VectorReport>{{"ints", AttributeEvent::INSERTED, 1}}));
    const auto* w = dynamic_cast<VectorNode*>(document->documentRoot()->attribute("w"));
    ASSERT_NE(w, nullptr);
    // Both elements are there, so leaving out the report did not leave out the value.
    EXPECT_EQ(w->ints.values(), (std::vector<int>{1, 2}));
}

TEST_F(VectorReplica, ALinkThatGoesLeavesNoListenerOnTheAttribute)
{
    EXPECT_EQ(node->ints.eventListeners().size(), 1);
    // Erasing hands the map's pointer to the caller, so the link still lives here. It goes with
    // the reset below, which drops the last owner.
    std::shared_ptr<Korrin::AttributeMonitor> monitor = replica().objectMap().attributes.eraseByLocalId(&node->ints);
    ASSERT_TRUE(monitor);
    monitor.reset();
    EXPECT_EQ(node->ints.eventListeners().size(), 0);
    node->ints.insertAt(0, 1);
    // The edit reaches no report once the monitor is gone, because the document monitor hears of
    // vector changes through the link.
    EXPECT_TRUE(reports.empty());
    // Nothing was sent for it: the first message is the next change of another vector.
    node->points.replaceAll({{1, 1}});
    std::vector<QByteArray> sent = hostIntroductions();
    sent.push_back(bundleOf(vectorIntroduce(2, 3, kPoints, "points", 1, elementBytes<Point>({{1, 1}}))));
    expectSent(sent);
}

TEST_F(VectorReplica, AReceivedElementThatCannotBeReadIsDroppedAndTheConnectionGoesOn)
{
    serverSends([this] { return node->ints.size() == 1; }, vectorIntroduce(2, 10, kInts, "ints", 1, elementBytes<int>({1})));
    TestSupport::TraceCapture trace;
    // Two bytes are no int; the insert after it in the same bundle still applies.
    serverSends([this] { return node->ints.size() == 2; },
                elementMessage<Korrin::MessageAttributeVectorElementInsert>(10, 0, QByteArray("\x05\x00", 2)),
                elementMessage<Korrin::MessageAttributeVectorElementInsert>(10, 1, elementBytes<int>({2})));
    // Index 1 is valid for the second insert because the failed one left the size at 1, and the
    // old element is still in front.
    EXPECT_EQ(node->ints.values(), (std::vector<int>{1, 2}));
    // One caught exception for one bad action: the catch covers that action and not the bundle, or
    // the insert behind it would be lost.
    EXPECT_EQ(trace.count("ClientNodeSyncHandler::receiveData # Caught exception BundleReader::read # tried to read past the end"), 1)
        << trace.text().constData();
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
    EXPECT_FALSE(linkOf<int>(monitorOf(node->ints))->isReceiving());
}

TEST_F(VectorReplica, ADeletedNodesVectorMonitorsLeaveTheReplicaAndAreReleasedLater)
{
    serverSends([this] { return node->ints.size() == 1; }, vectorIntroduce(2, 10, kInts, "ints", 1, elementBytes<int>({1})));
    // Both numbers are taken while the node is still there. Its six vectors have one monitor each,
    // which is where the 6 in the checks comes from.
    const int before = Korrin::AttributeMonitor::totalAttributeMonitorCount();
    const size_t mapped = replica().objectMap().attributes.size();
    Korrin::MessageNodeDeleteByGuid deletion;
    deletion.guid = "g-v";
    serverSends([this] { return !document->documentRoot()->attribute("v"); }, deletion);
    // The map lets go of the monitors at once, so ids no longer lead to them, while the objects
    // themselves may live on until later events are handled.
    EXPECT_EQ(replica().objectMap().attributes.size(), mapped - 6);
    EXPECT_FALSE(replica().objectMap().attributes.findObjectByReadId(10));
    pumpUntil([&] { return Korrin::AttributeMonitor::totalAttributeMonitorCount() == before - 6; });
    EXPECT_EQ(Korrin::AttributeMonitor::totalAttributeMonitorCount(), before - 6);
}

TEST_F(VectorReplica, DistributingANodeIntroducesEachOfItsVectorsWithItsElements)
{
    node->points.storage() = {{1, 2}};
    replica().objectMap().nodes.findObjectByGuid("g-v")->distribute();
    std::vector<QByteArray> sent = hostIntroductions();
    // The rows stand in the order in which the vectors are sent. Empty ones are introduced too,
    // with count 0 and no bytes.
    const std::tuple<const char*, uint32_t, uint32_t, QByteArray> vectors[] = {
        {"ints", 0x1000009, 0, QByteArray()},    {"floats", 0x1000003, 0, QByteArray()},
        {"longs", 0x100000b, 0, QByteArray()},   {"points", kPoints, 1, elementBytes<Point>({{1, 2}})},
        {"colors", 0x1000030, 0, QByteArray()}, {"path", 0x1000035, 0, QByteArray()},
    };
    // Ids are handed out in sending order, from 3 for ints to 8 for path, so moving a row would
    // change the expected bytes.
    uint32_t writeId = 3;
    for (const auto& [name, typeId, count, elements] : vectors)
        sent.push_back(bundleOf(vectorIntroduce(2, writeId++, typeId, name, count, elements)));
    expectSent(sent);
}

} // namespace
