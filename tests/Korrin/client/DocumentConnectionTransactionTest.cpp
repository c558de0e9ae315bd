#include "DocumentReplicaTestSupport.h"

#include "client/ClientTransaction.h"
#include "core/KorrinErrors.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageTransactionResponse.h"

#include "support/GoldenBytes.h"
#include "support/TraceCapture.h"

#include "futures/BrokenPromise.h"

#include <gtest/gtest.h>

using namespace ClientTest;
using TestSupport::failureText;

namespace {

std::shared_ptr<Korrin::MessageAttributeSimpleChange> change(uint32_t wireId, const QByteArray& value)
{
    auto message = std::make_shared<Korrin::MessageAttributeSimpleChange>();
    message->wireId = wireId;
    message->value = value;
    return message;
}

Korrin::MessageTransactionResponse response(uint64_t id, int32_t status, int32_t code, const QString& text = {})
{
    Korrin::MessageTransactionResponse message;
    message.transactionId = id;
    message.status = status;
    message.errorCode = code;
    message.errorText = text;
    return message;
}

// The most specific error class a failed future carries.
std::string errorKind(Futures::Future<Futures::Unit>& future)
{
    try {
        future.value();
    } catch (const Korrin::NotFoundError&) {
        return "NotFoundError";
    } catch (const Korrin::MissingFieldError&) {
        return "MissingFieldError";
    } catch (const Korrin::DuplicateError&) {
        return "DuplicateError";
    } catch (const Korrin::PermissionDeniedError&) {
        return "PermissionDeniedError";
    } catch (const Futures::BrokenPromise&) {
        return "BrokenPromise";
    } catch (const std::invalid_argument&) {
        return "invalid_argument";
    } catch (const std::logic_error&) {
        return "logic_error";
    } catch (const std::runtime_error&) {
        return "runtime_error";
    }
    return "value";
}

using LocalTransaction = DocumentReplicaTest;

TEST_F(LocalTransaction, IdsCarryTheConnectionIdAndCountOnFromTwoBillion)
{
    TestSupport::TraceCapture trace;
    const uint64_t first = document->beginTransaction();
    EXPECT_EQ(first, (uint64_t(17) << 32) + 2000000001u);
    EXPECT_TRUE(document->isCreatingTransaction());
    EXPECT_EQ(document->beginTransaction(), 0u);
    EXPECT_EQ(trace.count("DocumentConnectionInternal::beginTransaction # Already in transaction"), 1);
    document->endTransaction(first);
    EXPECT_FALSE(document->isCreatingTransaction());
    EXPECT_EQ(document->beginTransaction(), (uint64_t(17) << 32) + 2000000002u);
}

TEST_F(LocalTransaction, AnEndedTransactionGoesOutAsBeginChangesInOrderAndEnd)
{
    const uint64_t id = document->beginTransaction();
    replica().sendMessage(change(5, "one"));
    replica().sendMessage(change(6, "two"));
    // Nothing leaves before the end.
    EXPECT_TRUE(core().outgoingQueue(Korrin::STREAM_NODE_SYNC).empty());
    document->endTransaction(id);
    pump();
    ASSERT_TRUE(client.server->waitForBundles(2, 5));
    Korrin::MessageDocumentConnectionActive active;
    active.documentWireId = wireId;
    const std::vector<QByteArray> expected = {bundleOf(active), bundleOf(Korrin::MessageTransactionBegin(id)),
                                              bundleOf(*change(5, "one")), bundleOf(*change(6, "two")),
                                              bundleOf(Korrin::MessageTransactionEnd(id, 0))};
    const std::vector<QByteArray> sent = client.server->receivedOn(2);
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_BYTES_EQ(sent[i], expected[i]) << "message " << i;
}

TEST_F(LocalTransaction, EmptyTransactionsAndRollbacksSendNothing)
{
    document->endTransaction(document->beginTransaction());
    auto committed = replica().commitTransaction(replica().beginTransaction());
    ASSERT_TRUE(committed.isReady());
    EXPECT_TRUE(committed.hasValue());
    const uint64_t rolledBack = replica().beginTransaction();
    replica().sendMessage(change(5, "dropped"));
    replica().rollbackTransaction(rolledBack);
    EXPECT_FALSE(replica().isCreatingTransaction());
    EXPECT_TRUE(replica().queuedMessages().empty());
    EXPECT_TRUE(core().outgoingQueue(Korrin::STREAM_NODE_SYNC).empty());
}

TEST_F(LocalTransaction, WrongIdsLeaveTheOpenTransactionAlone)
{
    TestSupport::TraceCapture trace;
    const uint64_t id = replica().beginTransaction();
    replica().sendMessage(change(5, "kept"));
    auto wrong = replica().commitTransaction(id + 1);
    ASSERT_TRUE(wrong.isReady());
    EXPECT_EQ(failureText(wrong), "Invalid transaction ID");
    replica().rollbackTransaction(id + 1);
    EXPECT_EQ(trace.count("DocumentConnectionInternal::rollbackTransaction # Invalid transaction ID"), 1);
    EXPECT_EQ(replica().creatingTransactionId(), id);
    EXPECT_EQ(replica().queuedMessages().size(), 1u);
}

struct AnswerCase
{
    int32_t status;
    int32_t code;
    const char* kind;
    const char* text;
};

class CommitAnswer : public DocumentReplicaTest, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(CommitAnswer, TheServersAnswerCompletesOrFailsTheCommit)
{
    TestSupport::TraceCapture trace;
    const AnswerCase& c = GetParam();
    const uint64_t id = replica().beginTransaction();
    replica().sendMessage(change(5, "value"));
    auto future = replica().commitTransaction(id);
    pump();
    ASSERT_TRUE(client.server->waitForBundles(2, 4));
    EXPECT_BYTES_EQ(client.server->receivedOn(2).back(), bundleOf(Korrin::MessageTransactionEnd(id, 1)));
    EXPECT_FALSE(future.isReady());
    serverSends([&] { return future.isReady(); }, response(id, c.status, c.code, "server text"));
    EXPECT_EQ(errorKind(future), c.kind);
    if (std::string(c.kind) != "value" && std::string(c.kind) != "BrokenPromise") {
        EXPECT_EQ(failureText(future), c.text);
    }
    EXPECT_EQ(trace.count("Received unknown error code"), c.code >= 8 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    StatusAndCode, CommitAnswer,
    ::testing::Values(AnswerCase{0, 5, "value", ""}, AnswerCase{1, 0, "runtime_error", "server text"},
                      AnswerCase{2, 1, "runtime_error", "server text"}, AnswerCase{1, 2, "NotFoundError", "server text"},
                      AnswerCase{2, 3, "MissingFieldError", "server text"},
                      AnswerCase{1, 4, "DuplicateError", "server text"},
                      AnswerCase{1, 5, "PermissionDeniedError", "server text"},
                      AnswerCase{2, 6, "invalid_argument", "server text"},
                      AnswerCase{1, 7, "logic_error", "server text"}, AnswerCase{1, 9, "runtime_error", "server text"},
                      AnswerCase{3, 0, "BrokenPromise", ""}),
    [](const auto& info) {
        return "Status" + std::to_string(info.param.status) + "Code" + std::to_string(info.param.code);
    });

TEST_F(LocalTransaction, AnAnswerWithoutAPendingCommitIsLoggedAndDropped)
{
    TestSupport::TraceCapture trace;
    replica().processTransactionResponse(response(99, 0, 0));
    EXPECT_EQ(trace.count("Unexpected MessageTransactionResponse with id #99"), 1);
}

TEST_F(LocalTransaction, ClosingTheDocumentFailsPendingCommitsWithDisconnected)
{
    const uint64_t id = replica().beginTransaction();
    replica().sendMessage(change(5, "value"));
    auto future = replica().commitTransaction(id);
    document->close();
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(failureText(future), "Disconnected");
    EXPECT_EQ(document->state(), Korrin::ConnectionFailedPermanent);
    EXPECT_TRUE(core().documentHandler()->documentConnections().empty());
}

TEST_F(LocalTransaction, TheConnectionLostMidTransactionFailsItsFuture)
{
    const uint64_t sent = replica().beginTransaction();
    replica().sendMessage(change(5, "value"));
    auto pending = replica().commitTransaction(sent);
    client.connection->close();
    ASSERT_TRUE(pending.isReady());
    EXPECT_EQ(failureText(pending), "Disconnected");

    // A transaction still being built when the connection fails is discarded at its commit.
    const uint64_t building = replica().beginTransaction();
    replica().sendMessage(change(5, "value"));
    auto lost = replica().commitTransaction(building);
    ASSERT_TRUE(lost.isReady());
    EXPECT_EQ(failureText(lost), "Connection lost");
    EXPECT_TRUE(replica().queuedMessages().empty());
}

} // namespace
