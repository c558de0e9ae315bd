// The client's vector actions: binding the server's wire id to the attribute's vector monitor, and what
// they do with ids, nodes and attributes the replica does not hold.
#include "VectorReplicaTestSupport.h"

#include "client/AttributeMonitorSimple.h"
#include "ClientAttributeVectorActions_p.h"

#include "support/TraceCapture.h"

using namespace ClientTest;

namespace {

using Korrin::AttributeMonitorVectorContainer;

constexpr uint32_t kInts = 0x1000009;

TEST_F(VectorReplica, AnIntroductionBindsTheIdToTheExistingVectorMonitorAndSetsTheElements)
{
    // Both values are taken before the message, so that the comparisons below can tell a reused
    // monitor from a replaced or additional one.
    const std::shared_ptr<Korrin::AttributeMonitor> before = replica().objectMap().attributes.findObjectByLocalId(&node->ints);
    const int monitors = Korrin::AttributeMonitor::totalAttributeMonitorCount();
    // Node 2 owns the vector and 10 is the server's id for it, which the replica files as a read
    // id. The lambda is the visible effect of the message; the checks after it rely on that
    // effect.
    serverSends([this] { return node->ints.size() == 2; },
                vectorIntroduce(2, 10, kInts, "ints", 2, elementBytes<int>({4, 5})));
    EXPECT_EQ(replica().objectMap().attributes.findObjectByReadId(10), before);
    EXPECT_EQ(Korrin::AttributeMonitor::totalAttributeMonitorCount(), monitors);
    EXPECT_EQ(node->ints.values(), (std::vector<int>{4, 5}));
}

TEST_F(VectorReplica, AnIntroductionOfAnUnwatchedVectorMakesAMonitorThatDoesNotIntroduceItBack)
{
    // Added without telling the host: no node monitor saw it.
    auto* late = new Ostrel::AttributeVectorContainer<int>(node, "late");
    // Makes sure that the monitor found later comes from the introduction and not from the node's
    // own set-up.
    ASSERT_FALSE(replica().objectMap().attributes.findObjectByLocalId(late));
    serverSends([&] { return late->size() == 1; }, vectorIntroduce(2, 12, kInts, "late", 1, elementBytes<int>({8})));
    AttributeMonitorVectorContainer* monitor = monitorOf(*late);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(replica().objectMap().attributes.findObjectByReadId(12).get(), monitor);
    // The introduction carried the element, so the new monitor counts as filled although it did
    // not exist when the message came.
    EXPECT_TRUE(monitor->valuesReceived());
    // Nothing went back: the first message is this local change, which introduces the vector.
    late->replaceAll({8, 9});
    // The expected list starts with the host's own introductions. The vector then goes out under
    // write id 3, the client's number, which is independent of the server's read id 12.
    std::vector<QByteArray> sent = hostIntroductions();
    sent.push_back(bundleOf(vectorIntroduce(2, 3, kInts, "late", 2, elementBytes<int>({8, 9}))));
    expectSent(sent);
}

TEST_F(VectorReplica, AnIntroductionForAScalarMonitorOnlyBindsTheId)
{
    auto* scalarVector = new Ostrel::AttributeVectorContainer<int>(node, "scalar");
    auto scalar = std::make_shared<Korrin::AttributeMonitorSimple>(replica());
    // Registers a scalar monitor for a vector attribute by hand. The introduction then finds a
    // monitor by address, but one that cannot take elements.
    replica().objectMap().attributes.addItemByLocalId(scalarVector, scalar);
    TestSupport::TraceCapture trace;
    // The condition is the binding of id 13, since the vector stays empty and its size would tell
    // nothing.
    serverSends([&] { return replica().objectMap().attributes.findObjectByReadId(13) == scalar; },
                vectorIntroduce(2, 13, kInts, "scalar", 1, elementBytes<int>({8})));
    EXPECT_TRUE(scalarVector->isEmpty());
    EXPECT_TRUE(trace.lines(Ferrow::Trace::Error).empty()) << trace.text().constData();

    // The element actions log their own line for it.
    serverSends([&] { return trace.count("Wrong type for attribute 13") > 0; },
                elementMessage<Korrin::MessageAttributeVectorElementInsert>(13, 0, elementBytes<int>({1})));
    // Comparing the full list also proves that the earlier introduction added no error line of its
    // own.
    EXPECT_EQ(trace.lines(Ferrow::Trace::Error),
              std::vector<QByteArray>{"ClientActionAttributeVectorElementInsert::performDocumentSync # Wrong type for "
                                      "attribute 13 \u2014 expected vector container"});
    EXPECT_TRUE(scalarVector->isEmpty());
}

TEST_F(VectorReplica, AnIntroductionThatFindsNoNodeOrAttributeIsLogged)
{
    TestSupport::TraceCapture trace;
    // The first message names an unknown node, the second a known node without such an attribute.
    // The awaited text belongs to the second, so both warnings are there once it shows up.
    serverSends([&] { return trace.count("Could not find attribute") > 0; },
                vectorIntroduce(99, 10, kInts, "ints", 0, QByteArray()),
                vectorIntroduce(2, 10, kInts, "missing", 0, QByteArray()));
    const std::vector<QByteArray> warnings = trace.lines(Ferrow::Trace::Warning);
    ASSERT_EQ(warnings.size(), 2u) << trace.text().constData();
    // The text goes on with an address that differs from run to run, so the comparison stops at
    // its prefix.
    EXPECT_TRUE(warnings[0].startsWith(
        "ClientActionAttributeVectorIntroduceFull::performDocumentSync # Could not find monitor for 99 in 0x"))
        << warnings[0].constData();
    EXPECT_EQ(warnings[1], "ClientActionAttributeVectorIntroduceFull::performDocumentSync # Could not find attribute missing");
    EXPECT_FALSE(replica().objectMap().attributes.findObjectByReadId(10));
}

TEST_F(VectorReplica, ElementActionsForAnUnknownIdChangeNothingAndLogNothing)
{
    // Writing through storage() sets the elements without raising a report, which is why reports
    // can still be expected empty at the end.
    node->ints.storage() = {1};
    TestSupport::TraceCapture trace;
    std::vector<std::shared_ptr<Korrin::ClientNodeSyncAction>> actions;
    // The four actions are built with default messages and run directly on the replica, without a
    // server message or an id bound for them beforehand.
    auto insert = std::make_shared<Korrin::ClientActionAttributeVectorElementInsert>();
    auto change = std::make_shared<Korrin::ClientActionAttributeVectorElementChange>();
    auto whole = std::make_shared<Korrin::ClientActionAttributeVectorChange>();
    auto erase = std::make_shared<Korrin::ClientActionAttributeVectorElementErase>();
    for (const auto& action : std::initializer_list<std::shared_ptr<Korrin::ClientNodeSyncAction>>{insert, change, whole, erase})
        action->performDocumentSync(replica());
    // No level is passed here, so a line of any level would fail the test.
    EXPECT_TRUE(trace.lines().empty()) << trace.text().constData();
    EXPECT_EQ(node->ints.values(), std::vector<int>{1});
    EXPECT_TRUE(reports.empty());
}

TEST(ClientAttributeVectorActions, TheFactoryMakesTheFiveServerMessagesAndNotTheIdOnlyIntroduction)
{
    Korrin::ActionFactoryT<Korrin::ClientNodeSyncAction> factory;
    Korrin::registerClientAttributeVectorActions(factory);
    for (Korrin::MessageType type : {Korrin::MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL, Korrin::MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_INSERT,
                                     Korrin::MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_CHANGED, Korrin::MESSAGE_ATTRIBUTE_VECTOR_CHANGE,
                                     Korrin::MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_ERASED})
        EXPECT_TRUE(factory.contains(type)) << type;
    // The loop alone would also pass with a factory that answers yes to everything; this type
    // shows that contains() can say no.
    EXPECT_FALSE(factory.contains(Korrin::MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_ONLY_ID));
}

} // namespace
