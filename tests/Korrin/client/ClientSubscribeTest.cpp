/*
 * Tests subscribing to a document from request to replica, including refusal, failure and closing.
 * A request leaves on stream 8 when the manager is pumped and its answer returns there, while the
 * document's content arrives on stream 2 after a message that selects its wire id. The future
 * completes once both the answer and the end of the document have been handled. The server's
 * messages are scripted with fixed ids, so the tests rely on the first document of a fresh
 * connection getting wire id 1000001.
 */
#include "ClientTestSupport.h"

#include "client/ClientDocumentHandler.h"
#include "client/ClientObjectMap.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/Element.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageDocumentSubscribeResponse.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeIntroduce.h"

#include "support/GoldenBytes.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

using namespace ClientTest;
using TestSupport::failureText;

namespace {

// The document id has to match the one set by canvasInfo(), since the answer is written for
// "doc-1" whatever the test asked for.
Korrin::MessageDocumentSubscribeResponse answer(int32_t result, const QString& text = {}, uint64_t flags = 0)
{
    Korrin::MessageDocumentSubscribeResponse message;
    message.documentId = "doc-1";
    message.result = result;
    message.message = text;
    message.connectionFlags = flags;
    return message;
}

// Has to lead each bundle of node messages, as these name nodes but not the document they belong
// to.
Korrin::MessageDocumentConnectionActive active(uint32_t wireId)
{
    Korrin::MessageDocumentConnectionActive message;
    message.documentWireId = wireId;
    return message;
}

class ClientSubscribe : public HandshakenClientTest
{
protected:
    void SetUp() override
    {
        HandshakenClientTest::SetUp();
        info = canvasInfo();
    }

    // The request is only queued by the call; the pump sends it. Waiting until the server has it
    // keeps a scripted answer from overtaking its request. The check is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    Futures::Future<std::shared_ptr<Korrin::DocumentConnection>> subscribe()
    {
        auto future = client.connection->subscribeDocument(info);
        pump();
        EXPECT_TRUE(client.server->waitForBundles(8, 1));
        return future;
    }

    // Subscribes and receives a root with child "a" holding "b", the way the server sends a document.
    std::shared_ptr<Korrin::DocumentConnection> subscribeWithTree()
    {
        auto future = subscribe();
        client.server->send(8, bundleOf(answer(Korrin::MessageDocumentSubscribeResponse::Subscribed, {},
                                               Korrin::MessageDocumentSubscribeResponse::kViewOnly)));
        // Each node names its host by wire id and follows it in the bundle: the root is 1 with
        // host 0, "a" is 3 below 1, and "b" is 4 below 3.
        client.server->send(2, bundleOf(active(1000001), Korrin::MessageDocumentBegin(),
                                        nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root"),
                                        nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-a", 3, 1, "a"),
                                        nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-b", 4, 3, "b"),
                                        Korrin::MessageDocumentEnd()));
        pumpUntil([&] { return future.isReady(); });
        // A failed subscription gives null instead of throwing, so callers must check the result
        // before using it.
        return future.hasValue() ? future.value() : nullptr;
    }

    // The predicate should describe an effect of the bundle that does not hold before it is sent,
    // otherwise the wait ends at once.
    void serverSendsNodes(const QByteArray& bundle, const std::function<bool()>& done)
    {
        client.server->send(2, bundle);
        pumpUntil(done);
    }

    std::shared_ptr<Korrin::DocumentInfo> info;
};

TEST_F(ClientSubscribe, TheRequestCarriesTheDocumentAndItsNewWireId)
{
    subscribe();
    Korrin::MessageDocumentSubscribe expected;
    expected.documentId = "doc-1";
    expected.documentWireId = 1000001;
    // Fields not set above keep their defaults, so this also pins what a plain subscription sends
    // for them.
    EXPECT_BYTES_EQ(client.server->receivedOn(8)[0], bundleOf(expected));
}

TEST_F(ClientSubscribe, TheReplicaHoldsTheTreeTheServerSent)
{
    const auto document = subscribeWithTree();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->state(), Korrin::Connected);
    EXPECT_TRUE(document->isComplete());
    EXPECT_TRUE(document->isViewOnly());
    Korrin::Element* root = document->documentRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name(), "root");
    EXPECT_EQ(root->documentConnection(), document);
    // The cast gives null both for a missing attribute and for one of another class, so the
    // assertion covers either.
    auto* a = dynamic_cast<Korrin::Element*>(root->attribute("a"));
    ASSERT_NE(a, nullptr);
    auto* b = dynamic_cast<Korrin::Element*>(a->attribute("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(document->findElementByGuid("g-b"), b);
    EXPECT_EQ(document->elementGuid(*a), "g-a");
    EXPECT_EQ(document->findFirstElementByName("a"), a);
    EXPECT_EQ(b->documentConnection(), document);
}

TEST_F(ClientSubscribe, ADeletedGuidStaysDeletedWhileAHiddenOneMayReturn)
{
    const auto document = subscribeWithTree();
    ASSERT_NE(document, nullptr);
    Korrin::Element* root = document->documentRoot();
    Korrin::MessageNodeDeleteByGuid deleted;
    deleted.guid = "g-b";
    // The second message reuses the guid "g-b" with a new wire id, 5. It must be ignored, as the
    // deletion is remembered by guid and not by wire id.
    serverSendsNodes(bundleOf(active(1000001), deleted, nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-b", 5, 3, "b")),
                     [&] { return document->findElementByGuid("g-b") == nullptr; });
    EXPECT_EQ(root->attribute("a") ? dynamic_cast<Korrin::Element*>(root->attribute("a"))->attribute("b") : nullptr,
              nullptr);
    Korrin::MessageNodeDeleteByGuid hidden;
    hidden.guid = "g-a";
    hidden.reason = Korrin::MessageNodeDeleteByGuid::NoLongerVisible;
    // The removal has to be seen before "g-a" is introduced again; only then does the next wait
    // prove that the node came back.
    serverSendsNodes(bundleOf(active(1000001), hidden), [&] { return root->attribute("a") == nullptr; });
    serverSendsNodes(bundleOf(active(1000001), nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-a", 6, 1, "a")),
                     [&] { return document->findElementByGuid("g-a") != nullptr; });
    EXPECT_EQ(root->attribute("a"), document->findElementByGuid("g-a"));
}

TEST_F(ClientSubscribe, TwoCallsBeforeTheAnswerShareOneRequestAndOneDocument)
{
    TestSupport::TraceCapture trace;
    auto first = subscribe();
    // Asking for other wait-complete behaviour while the first request is pending is traced, but
    // the call still joins that request.
    auto second = client.connection->subscribeDocument(info, {}, Korrin::MainPassword, false);
    EXPECT_EQ(trace.count("ClientDocumentHandler::subscribeDocument # Cannot change wait-complete behaviour"), 1);
    pump();
    client.server->send(8, bundleOf(answer(Korrin::MessageDocumentSubscribeResponse::Subscribed)));
    client.server->send(2, bundleOf(active(1000001), nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root"),
                                    Korrin::MessageDocumentEnd()));
    pumpUntil([&] { return first.isReady() && second.isReady(); });
    // One bundle on stream 8 after two calls and another pump means that no second request went
    // out.
    EXPECT_EQ(client.server->receivedOn(8).size(), 1u);
    ASSERT_TRUE(first.hasValue());
    EXPECT_EQ(first.value(), second.value());
    // A document already received completes at once, without a request.
    auto third = client.connection->subscribeDocument(info);
    ASSERT_TRUE(third.isReady());
    EXPECT_EQ(third.value(), first.value());
}

// Pairs the result number in the server's answer with the code the exception must carry.
struct RefusalCase
{
    int32_t result;
    int32_t code;
};

// The parameter interface is mixed in separately because ClientSubscribe already derives from the
// test class.
class SubscribeRefusal : public ClientSubscribe, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(SubscribeRefusal, FailsWithTheServersTextAndItsCode)
{
    auto future = subscribe();
    client.server->send(8, bundleOf(answer(GetParam().result, QStringLiteral("refused here"))));
    pumpUntil([&] { return future.isReady(); });
    try {
        // Reading the value rethrows the stored exception; reaching the next line means that the
        // subscription succeeded.
        future.value();
        ADD_FAILURE() << "subscription succeeded";
    } catch (const Korrin::ClientToServerConnection::SubscribeException& e) {
        EXPECT_STREQ(e.what(), "refused here");
        EXPECT_EQ(e.code(), GetParam().code);
    }
    // A refused document must not stay registered.
    EXPECT_TRUE(core().documentHandler()->documentConnections().empty());
}

// The two numberings do not run in parallel: result 3 becomes code 6, while 4, 5 and 6 become 3, 4
// and 5. Result 9 becomes 0.
INSTANTIATE_TEST_SUITE_P(Results, SubscribeRefusal,
                         ::testing::Values(RefusalCase{2, 2}, RefusalCase{3, 6}, RefusalCase{4, 3}, RefusalCase{5, 4},
                                           RefusalCase{6, 5}, RefusalCase{9, 0}));

TEST_F(ClientSubscribe, WithoutAConnectionManagerTheSubscriptionFails)
{
    // The test holds the handler itself, so it can still be called once the manager is gone.
    const std::shared_ptr<Korrin::ClientDocumentHandler> handler = core().documentHandler();
    client.manager.reset();
    auto future = handler->subscribeDocument(info, {}, Korrin::MainPassword, true);
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(failureText(future), "ConnectionManager not found");
}

TEST_F(ClientSubscribe, APermanentFailureFailsThePendingSubscription)
{
    auto future = subscribe();
    // The pending future must fail within close() itself, as nothing is pumped before it is
    // checked.
    client.connection->close();
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(failureText(future), "Connection failed");
}

TEST_F(ClientSubscribe, ClosingTheDocumentUnsubscribesAndReleasesItsWireId)
{
    const auto document = subscribeWithTree();
    ASSERT_NE(document, nullptr);
    document->close();
    pump();
    ASSERT_TRUE(client.server->waitForBundles(8, 2));
    // Index 0 holds the subscription, so the unsubscription is the second bundle: message 401 with
    // the wire id being given up.
    EXPECT_BYTES_EQ(client.server->receivedOn(8)[1], TestSupport::WireBuilder().u32(401).u32(1000001).bytes());
    // 0 means that the document no longer has a wire id.
    EXPECT_EQ(core().objectMap().wireIdOf(info->id()), 0u);
    // The tree stays, but the look-ups find nothing any more.
    EXPECT_NE(document->documentRoot(), nullptr);
    EXPECT_EQ(document->findElementByGuid("g-a"), nullptr);
}

} // namespace
