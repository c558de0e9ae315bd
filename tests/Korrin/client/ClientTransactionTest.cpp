#include "DocumentReplicaTestSupport.h"

#include "client/ClientNodeSyncAction.h"
#include "client/ClientTransaction.h"
#include "client/ClientTransactionEnds.h"
#include "protocol/ActionT.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageTransactionResponse.h"
#include "protocol/MessageReader.h"

#include "support/ThrownText.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ClientTest;
using TestSupport::failureText;

namespace {

// An action that runs a test's function when it is performed.
class Probe : public Korrin::ActionT<Korrin::MessageDocumentBegin, Korrin::ClientNodeSyncAction>
{
public:
    explicit Probe(std::function<void()> run)
        : m_run(std::move(run))
    {
    }
    void performDocumentSync(Korrin::DocumentConnectionInternal&) override { m_run(); }

private:
    std::function<void()> m_run;
};

std::shared_ptr<Probe> probe(std::function<void()> run)
{
    return std::make_shared<Probe>(std::move(run));
}

Korrin::MessageTransactionResponse decodeResponse(const QByteArray& bytes)
{
    const Brisko::BundleCore core(bytes);
    Korrin::MessageStatistics statistics;
    Korrin::MessageReader reader(core, &statistics, Korrin::kProtocol_3_2_0);
    EXPECT_EQ(reader.readMessageType(), Korrin::MESSAGE_TRANSACTION_RESPONSE);
    Korrin::MessageTransactionResponse response;
    response.read(reader);
    return response;
}

using ReceivedTransaction = DocumentReplicaTest;

TEST_F(ReceivedTransaction, BeginRefusesAnEmptyIdAndASecondOpenTransaction)
{
    Korrin::ClientTransaction& transaction = replica().performingTransaction();
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { transaction.begin(0); }),
              "ClientTransaction::begin # Empty ID");
    EXPECT_FALSE(transaction.isOpen());
    transaction.begin(7);
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { transaction.begin(8); }),
              "ClientTransaction::begin # Already in transaction");
    EXPECT_EQ(transaction.transactionId(), 7u);
}

TEST_F(ReceivedTransaction, EndPerformsTheActionsInOrderAndCountsThem)
{
    Korrin::ClientTransaction& transaction = replica().performingTransaction();
    std::vector<int> order;
    transaction.begin(7);
    transaction.addAction(probe([&] { order.push_back(1); }));
    transaction.addAction(probe([&] {
        EXPECT_TRUE(document->isPerformingTransaction());
        order.push_back(2);
    }));
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { transaction.end(8); }),
              "ClientTransaction::end # Invalid ID");
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(transaction.actions().size(), 2u);

    const uint32_t transactions = Korrin::ClientTransaction::transactionCount();
    const uint64_t actions = Korrin::ClientTransaction::actionCount();
    transaction.end(7);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(transaction.isOpen());
    EXPECT_FALSE(document->isPerformingTransaction());
    EXPECT_EQ(Korrin::ClientTransaction::transactionCount(), transactions + 1);
    EXPECT_EQ(Korrin::ClientTransaction::actionCount(), actions + 2);

    // An empty transaction counts as one, with no action.
    transaction.begin(9);
    transaction.end(9);
    EXPECT_EQ(Korrin::ClientTransaction::transactionCount(), transactions + 2);
    EXPECT_EQ(Korrin::ClientTransaction::actionCount(), actions + 2);
}

TEST_F(ReceivedTransaction, AFailingActionClosesTheTransactionSoTheNextOneIsTaken)
{
    Korrin::ClientTransaction& transaction = replica().performingTransaction();
    int later = 0;
    int deferred = 0;
    transaction.begin(7);
    transaction.addAction(probe([&] {
        replica().transactionEnds().onTransactionEnd(this, 0, [&] { ++deferred; });
        throw std::runtime_error("action failed");
    }));
    transaction.addAction(probe([&] { ++later; }));
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { transaction.end(7); }), "action failed");
    EXPECT_FALSE(document->isPerformingTransaction());
    EXPECT_EQ(deferred, 1);
    EXPECT_FALSE(transaction.isOpen());
    EXPECT_TRUE(transaction.actions().empty());
    EXPECT_EQ(later, 0);
    transaction.begin(8);
    transaction.addAction(probe([&] { ++later; }));
    transaction.end(8);
    EXPECT_EQ(later, 1);
}

TEST_F(ReceivedTransaction, EndCallbacksRunOnceAtTheEndInRegistrationOrder)
{
    Korrin::ClientTransaction& transaction = replica().performingTransaction();
    std::vector<std::string> ran;
    int ownerA = 0;
    int ownerB = 0;
    int ownerC = 0;
    // Outside any end a callback runs at once and nothing stays pending.
    replica().transactionEnds().onTransactionEnd(&ownerA, 0, [&] { ran.push_back("at once"); });
    EXPECT_FALSE(replica().transactionEnds().hasTransaction(&ownerA, 0));
    transaction.begin(7);
    transaction.addAction(probe([&] {
        replica().transactionEnds().onTransactionEnd(&ownerA, 0, [&] { ran.push_back("a first"); });
        replica().transactionEnds().onTransactionEnd(&ownerB, 0, [&] { ran.push_back("b"); });
        replica().transactionEnds().onTransactionEnd(&ownerC, 0, [&] { ran.push_back("c0"); });
        replica().transactionEnds().onTransactionEnd(&ownerC, 1, [&] { ran.push_back("c1"); });
        // The second registration replaces the first in its place.
        replica().transactionEnds().onTransactionEnd(&ownerA, 0, [&] { ran.push_back("a second"); });
        EXPECT_TRUE(replica().transactionEnds().hasTransaction(&ownerA, 0));
        EXPECT_FALSE(replica().transactionEnds().hasTransaction(&ownerA, 1));
    }));
    transaction.addAction(probe([&] {
        EXPECT_TRUE(ran.size() == 1u);
        replica().transactionEnds().clearTransactionEndCallback(&ownerC);
        replica().transactionEnds().clearTransactionEndCallback(&ownerB, 1);
    }));
    transaction.end(7);
    EXPECT_EQ(ran, (std::vector<std::string>{"at once", "a second", "b"}));
    EXPECT_FALSE(replica().transactionEnds().hasTransaction(&ownerB, 0));
}

TEST_F(ReceivedTransaction, ActionsBetweenBeginAndEndFromTheServerWaitForTheEnd)
{
    const uint64_t id = replica().beginTransaction();
    replica().sendMessage(std::make_shared<Korrin::MessageAttributeSimpleChange>());
    auto commit = replica().commitTransaction(id);
    Korrin::MessageTransactionResponse answer;
    answer.transactionId = id;
    const uint32_t transactions = Korrin::ClientTransaction::transactionCount();
    // The answer to the commit arrives inside a transaction of the server: it is collected, not performed.
    serverSends([&] { return replica().performingTransaction().actions().size() == 1u; },
                Korrin::MessageTransactionBegin(44), answer);
    EXPECT_FALSE(commit.isReady());
    serverSends([&] { return commit.isReady(); }, Korrin::MessageTransactionEnd(44, 0));
    EXPECT_TRUE(commit.hasValue());
    EXPECT_FALSE(replica().performingTransaction().isOpen());
    EXPECT_EQ(Korrin::ClientTransaction::transactionCount(), transactions + 1);
}

TEST_F(ReceivedTransaction, AnEndOutsideATransactionIsRefusedAndTheNextMessageStillRuns)
{
    TestSupport::TraceCapture trace;
    const uint64_t id = replica().beginTransaction();
    replica().sendMessage(std::make_shared<Korrin::MessageAttributeSimpleChange>());
    auto commit = replica().commitTransaction(id);
    Korrin::MessageTransactionResponse answer;
    answer.transactionId = id;
    serverSends([&] { return commit.isReady(); }, Korrin::MessageTransactionEnd(44, 0), answer);
    EXPECT_TRUE(commit.hasValue());
    EXPECT_EQ(trace.count("ClientActionTransactionEnd::performDocumentSync # Do not call!"), 1);
}

struct ValidationCase
{
    const char* name;
    uint64_t endId;
    int32_t status;
    int32_t code;
    const char* text;
};

class ServerAskedCommit : public DocumentReplicaTest, public ::testing::WithParamInterface<ValidationCase>
{
};

TEST_P(ServerAskedCommit, TheClientAnswersWithTheOutcomeAndClosesTheTransaction)
{
    const ValidationCase& c = GetParam();
    Korrin::MessageTransactionResponse collected;
    collected.transactionId = 5;
    const size_t before = client.server->receivedOn(2).size();
    // The collected action has no validation of its own.
    client.server->send(2, bundleOf([&] {
                            Korrin::MessageDocumentConnectionActive active;
                            active.documentWireId = wireId;
                            return active;
                        }(),
                                    Korrin::MessageTransactionBegin(44), collected,
                                    Korrin::MessageTransactionEnd(c.endId, 1)));
    pumpUntil([&] { return client.server->receivedOn(2).size() >= before + 2; });
    const std::vector<QByteArray> sent = client.server->receivedOn(2);
    const Korrin::MessageTransactionResponse answer = decodeResponse(sent.back());
    EXPECT_EQ(answer.transactionId, 44u);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.errorCode, c.code);
    EXPECT_EQ(answer.errorText.toStdString().find(c.text), 0u) << answer.errorText.toStdString();
    EXPECT_FALSE(replica().performingTransaction().isOpen());
    EXPECT_TRUE(replica().performingTransaction().actions().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ServerAskedCommit,
    ::testing::Values(ValidationCase{"WrongId", 45, 1, 1, "Invalid transaction ID"},
                      ValidationCase{"ActionWithoutValidation", 44, 1, 7,
                                     "Korrin::ClientActionTransactionResponse::validate not implemented"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
