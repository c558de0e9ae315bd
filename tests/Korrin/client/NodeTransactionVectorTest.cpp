// Whole vector values recorded by a node transaction: queued inside the transaction as the replica's
// vector messages, and the failures of attributes the replica does not watch as vectors.
#include "VectorReplicaTestSupport.h"

#include "client/AttributeMonitorSimple.h"
#include "client/NodeTransaction.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"

#include "support/FutureText.h"

using namespace ClientTest;

namespace {

constexpr uint32_t kInts = 0x1000009;
constexpr uint32_t kPoints = 0x1000011;

TEST_F(VectorReplica, ATransactionSendsTheNewContentOfAKnownAndOfANewVector)
{
    // The server knows "ints" under this client's write id 3 after this edit.
    node->ints.replaceAll({1});
    std::vector<QByteArray> first = hostIntroductions();
    first.push_back(bundleOf(vectorIntroduce(2, 3, kInts, "ints", 1, elementBytes<int>({1}))));
    expectSent(first);

    Korrin::NodeTransaction transaction(*document);
    const uint64_t id = replica().creatingTransactionId();
    transaction.setVectorAttributeValueImpl(node->ints, elementBytes<int>({7, 8}), 2);
    transaction.setVectorAttributeValueImpl(node->points, elementBytes<Point>({{1, 2}}), 1);
    // The local vectors stay as they are: the transaction describes the change to the server.
    EXPECT_EQ(node->ints.values(), std::vector<int>{1});
    EXPECT_TRUE(node->points.isEmpty());
    auto future = transaction.commit();
    expectSent({bundleOf(Korrin::MessageTransactionBegin(id)), bundleOf(vectorChanged(3, 2, elementBytes<int>({7, 8}))),
                bundleOf(vectorIntroduce(2, 4, kPoints, "points", 1, elementBytes<Point>({{1, 2}}))),
                bundleOf(Korrin::MessageTransactionEnd(id, 1, {}))});
}

TEST_F(VectorReplica, ATransactionRefusesAttributesThatAreNotWatchedAsVectors)
{
    Ostrel::AttributeVectorContainer<int> elsewhere(nullptr, "elsewhere");
    auto* scalarVector = new Ostrel::AttributeVectorContainer<int>(node, "scalar");
    replica().objectMap().attributes.addItemByLocalId(scalarVector,
                                                      std::make_shared<Korrin::AttributeMonitorSimple>(replica()));
    struct Case
    {
        const Ostrel::Attribute* attribute;
        const char* error;
    } cases[] = {
        {&elsewhere, "Internal error: AttributeMonitor not found, NodeTransaction has wrong documentConnection?"},
        {scalarVector, "Internal error: AttributeMonitorVectorContainer not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Korrin::NodeTransaction transaction(*document);
        transaction.setVectorAttributeValueImpl(*c.attribute, elementBytes<int>({1}), 1);
        // Ignored after the failure.
        transaction.setVectorAttributeValueImpl(node->ints, elementBytes<int>({1}), 1);
        EXPECT_EQ(transaction.errorText(), QString::fromUtf8(c.error));
        auto future = transaction.commit();
        EXPECT_EQ(TestSupport::failureText(future), c.error);
    }
    EXPECT_TRUE(replica().queuedMessages().empty());
}

} // namespace
