#include "DocumentReplicaTestSupport.h"

#include "client/NodeTransaction.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"

#include "support/GoldenBytes.h"

#include <gtest/gtest.h>

using namespace ClientTest;

namespace {

using Passwords = QHash<QByteArray, QString>;

// A connected replica with the root the scripted server sent; the test reads what a commit puts on stream 2.
class NodeTransactionWire : public DocumentReplicaTest
{
protected:
    void SetUp() override
    {
        DocumentReplicaTest::SetUp();
        Korrin::MessageNodeIntroduce root;
        root.type = Korrin::MESSAGE_NODE_INTRODUCE_ROOT;
        root.guid = "g-root";
        root.wireId = 1;
        root.typeName = "node";
        root.name = "root";
        serverSends([this] { return replica().isComplete(); }, Korrin::MessageDocumentBegin(), root,
                    Korrin::MessageDocumentEnd());
        ASSERT_EQ(replica().state(), Korrin::Connected);
        m_before = client.server->receivedOn(2).size();
    }

    // The bundles the commit of one deletion with these recorded passwords sends, and the expected ones.
    std::pair<std::vector<QByteArray>, std::vector<QByteArray>> commitWith(
        const std::function<void(Korrin::NodeTransaction&)>& record, const Passwords& expected)
    {
        Korrin::NodeTransaction transaction(*document);
        const uint64_t id = replica().creatingTransactionId();
        transaction.deleteNode(*document->documentRoot());
        record(transaction);
        // The scripted server never answers; the pending commit fails when the replica closes.
        auto future = transaction.commit();
        pump();
        EXPECT_TRUE(client.server->waitForBundles(2, m_before + 3));
        const auto& received = client.server->receivedOn(2);
        // The transaction's three bundles come last (a document selection may precede them).
        std::vector<QByteArray> sent(received.end() - 3, received.end());
        m_before = received.size();
        Korrin::MessageNodeDeleteByGuid deletion;
        deletion.guid = "g-root";
        deletion.reason = Korrin::MessageNodeDeleteByGuid::Deleted;
        return {sent,
                {bundleOf(Korrin::MessageTransactionBegin(id)), bundleOf(deletion),
                 bundleOf(Korrin::MessageTransactionEnd(id, 1, expected))}};
    }

    size_t m_before = 0;
};

TEST_F(NodeTransactionWire, TheCommitSendsTheRecordedChangesAndPasswordsAsOneTransaction)
{
    struct Case
    {
        const char* name;
        std::function<void(Korrin::NodeTransaction&)> record;
        Passwords expected;
    };
    const std::vector<Case> cases = {
        {"none", [](Korrin::NodeTransaction&) {}, {}},
        {"second replaces",
         [](Korrin::NodeTransaction& t) {
             t.useDocumentPassword("doc-a", "one");
             t.useDocumentPassword("doc-a", "two");
         },
         {{"doc-a", "two"}}},
        {"map fills only",
         [](Korrin::NodeTransaction& t) {
             t.useDocumentPassword("doc-a", "kept");
             t.useDocumentPasswords({{"doc-a", "ignored"}, {"doc-b", "added"}});
         },
         {{"doc-a", "kept"}, {"doc-b", "added"}}},
        {"map on empty", [](Korrin::NodeTransaction& t) { t.useDocumentPasswords({{"doc-c", "x"}, {"doc-d", "y"}}); },
         {{"doc-c", "x"}, {"doc-d", "y"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [sent, expected] = commitWith(c.record, c.expected);
        ASSERT_EQ(sent.size(), expected.size());
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_BYTES_EQ(sent[i], expected[i]);
    }
}

TEST_F(NodeTransactionWire, AnEmptyOrDroppedTransactionSendsNothing)
{
    {
        Korrin::NodeTransaction empty(*document);
        auto future = empty.commit();
        ASSERT_TRUE(future.isReady());
        EXPECT_FALSE(future.hasException());
    }
    {
        Korrin::NodeTransaction dropped(*document);
        dropped.deleteNode(*document->documentRoot());
    }
    pump();
    EXPECT_EQ(client.server->receivedOn(2).size(), m_before);
    EXPECT_FALSE(replica().isCreatingTransaction());
}

} // namespace
