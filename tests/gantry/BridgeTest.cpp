/*
 * Exercises ClientIntf on its own, with no HTTP above it. A request goes out through the stub's
 * function table, the test plays the back end by calling ReceiveData or ReceiveStatus with the
 * request's id, and the answers are popped from the queue that the returned Call holds. The stub's
 * recorded calls and log lines are shared between tests, so the fixture clears them before and
 * after each one.
 */
#include "StubCalloway.h"

#include "interop/ClientIntf.h"

#include <gtest/gtest.h>

namespace {

using Gantry::Answer;
using Gantry::ClientIntf;

class BridgeTest : public ::testing::Test
{
protected:
    void SetUp() override { stub_reset(); }
    void TearDown() override { stub_reset(); }

    ClientIntf bridge{stub_logger(), stub_table()};
};

// Does not wait for more: the subscription test drains a queue that is still open and gets its
// four answers back, so an empty queue ends the loop just as a finished one does.
std::vector<Answer> drain(ClientIntf::Call& call)
{
    std::vector<Answer> out;
    while (auto a = call.answers->pop())
        out.push_back(std::move(*a));
    return out;
}

TEST_F(BridgeTest, IdsCountFromOneWhateverTheKind)
{
    EXPECT_EQ(bridge.GetServerInfo().id, 1);
    EXPECT_EQ(bridge.Login("{}", "1.2.3.4").id, 2);
    EXPECT_EQ(bridge.GetDocument("t", false, {"c", GCI_CANVAS}, "", "1.2.3.4").id, 3);
    // The counter belongs to the instance: bridge has handed out 1 to 3 by now, yet this one
    // begins at 1.
    ClientIntf second(stub_logger(), stub_table());
    EXPECT_EQ(second.GetServerInfo().id, 1) << "a new run starts again";
}

TEST_F(BridgeTest, LoginsPassANullTokenAndServerInfoOnlyTheId)
{
    bridge.Login("{\"a\":1}", "10.0.0.1");
    bridge.SamlLogin("{}", "10.0.0.2");
    bridge.Logout("tok", "{}", "10.0.0.3");
    bridge.GetServerInfo();
    ASSERT_EQ(stub_call_count(), 4);
    EXPECT_EQ(stub_call(0).authToken, nullptr);
    EXPECT_STREQ(stub_call(0).params, "{\"a\":1}");
    EXPECT_STREQ(stub_call(0).remoteAddr, "10.0.0.1");
    EXPECT_EQ(stub_call(1).authToken, nullptr);
    EXPECT_STREQ(stub_call(2).authToken, "tok");
    EXPECT_EQ(stub_call(3).remoteAddr, nullptr);
    EXPECT_EQ(stub_call(3).requestId, 4);
}

TEST_F(BridgeTest, ElementLocatorCarriesTheDocumentInline)
{
    bridge.GetElement("t", true, {{"canvas", GCI_CANVAS}, "w1", GCI_NOTE_WIDGET}, "q=1", "::1");
    const StubCall c = stub_call(0);
    EXPECT_STREQ(c.docId, "canvas");
    EXPECT_EQ(c.docType, unsigned(GCI_CANVAS));
    EXPECT_STREQ(c.elementId, "w1");
    EXPECT_EQ(c.elementType, unsigned(GCI_NOTE_WIDGET));
    EXPECT_EQ(c.subscribe, 1);
    EXPECT_STREQ(c.query, "q=1");
}

TEST_F(BridgeTest, SingleShotEndsWithItsFirstAnswer)
{
    // These requests take ids 1 to 6, so the document request gets 7, the number that the log text
    // below has to name.
    for (int i = 0; i < 6; ++i)
        bridge.GetServerInfo();
    ClientIntf::Call call = bridge.GetDocument("t", false, {"c", GCI_CANVAS}, "", "a");
    ASSERT_EQ(call.id, 7);
    bridge.ReceiveData(7, "{}");
    // The data answer has already ended and unregistered request 7, so this status reaches no
    // queue and is only logged.
    bridge.ReceiveStatus(7, 0, "");
    const auto answers = drain(call);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data, "{}");
    EXPECT_TRUE(call.answers->finished());
    EXPECT_TRUE(stub_log_contains("error: Received a status for the unregistered request 7"));
    bridge.ReceiveData(99, "x");
    EXPECT_TRUE(stub_log_contains("error: Received a data for the unregistered request 99"));
}

TEST_F(BridgeTest, SubscriptionReceivesEveryAnswerInOrderUntilUnsubscribed)
{
    ClientIntf::Call call = bridge.GetDocumentList("t", true, GCI_USER, "", "a");
    bridge.ReceiveData(call.id, "1");
    bridge.ReceiveData(call.id, "2");
    // For a subscription a status is one more answer and not the end: the "3" after it still
    // arrives.
    bridge.ReceiveStatus(call.id, 0, "");
    bridge.ReceiveData(call.id, "3");
    const auto answers = drain(call);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].data, "1");
    EXPECT_EQ(answers[1].data, "2");
    EXPECT_EQ(answers[2].kind, Answer::Kind::Status);
    EXPECT_EQ(answers[3].data, "3");
    bridge.Unsubscribe(call.id);
    EXPECT_TRUE(call.answers->finished());
    EXPECT_STREQ(stub_call(1).op, "unsubscribe");
    // Once more: the back end is told again, and the bridge warns.
    bridge.Unsubscribe(call.id);
    EXPECT_STREQ(stub_call(2).op, "unsubscribe");
    EXPECT_TRUE(stub_log_contains("warning: Attempt to unsubscribe from the unregistered request 1"));
}

TEST_F(BridgeTest, AnAnswerGivenInsideTheCallbackIsDelivered)
{
    // The stand-in answers from inside its callback, through the bridge's own receive.
    static ClientIntf* current = nullptr;
    current = &bridge;
    // A copy, so that replacing one entry leaves the stub's shared table as it was for other
    // tests.
    FxCallowayIntf table = *stub_table();
    // A table entry is a plain function pointer, so the lambda can capture nothing and finds its
    // bridge through the static pointer.
    table.get_server_info = [](void*, int id) { current->ReceiveData(id, "{\"v\":1}"); };
    ClientIntf inline_(stub_logger(), &table);
    current = &inline_;
    // The answer comes before GetServerInfo has returned, so it is delivered only if the request
    // is registered before the back end is called.
    ClientIntf::Call call = inline_.GetServerInfo();
    const auto answers = drain(call);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data, "{\"v\":1}");
}

TEST_F(BridgeTest, ASlowReaderOverflowsItsBoundedQueueWithoutStallingTheBackEnd)
{
    // The limit is 64 bytes of queued data: the first chunk of 40 fits, a second would make 80.
    ClientIntf small(stub_logger(), stub_table(), 64);
    ClientIntf::Call call = small.GetDocumentList("t", true, GCI_USER, "", "a");
    const std::string chunk(40, 'x');
    small.ReceiveData(call.id, chunk);
    small.ReceiveData(call.id, chunk); // does not fit: the queue ends
    small.ReceiveData(call.id, chunk); // dropped at once
    const auto answers = drain(call);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].data, chunk);
    // The overflow mark takes the place of the second chunk, and the third leaves no trace.
    EXPECT_EQ(answers[1].kind, Answer::Kind::Overflow);
}

TEST_F(BridgeTest, StopEndsPendingRequestsAndRefusesNewOnes)
{
    ClientIntf::Call pending = bridge.GetDocument("t", true, {"c", GCI_CANVAS}, "", "a");
    bridge.Stop();
    const auto answers = drain(pending);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, Answer::Kind::Shutdown);
    const int before = stub_call_count();
    ClientIntf::Call late = bridge.GetDocument("t", false, {"c", GCI_CANVAS}, "", "a");
    // A refused request has id -1 and a null queue, so a caller must check before it touches
    // answers.
    EXPECT_EQ(late.id, -1);
    EXPECT_EQ(late.answers, nullptr);
    // After Stop both calls are ignored in silence: no call goes to the back end and no warning is
    // logged, though the request is no longer pending.
    bridge.Unsubscribe(pending.id);
    bridge.ReceiveData(pending.id, "late");
    EXPECT_EQ(stub_call_count(), before);
    EXPECT_FALSE(stub_log_contains("unregistered"));
}

} // namespace
