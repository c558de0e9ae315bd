/*
 * Exercises flush() on a connected client whose server end is scripted, and checks how each
 * returned future settles. Flushes travel on stream 10 and are numbered from 0. A response settles
 * the flush with its number and fails those with lower numbers. The tests first wait until the
 * server end holds the requests, then send the answer and keep pumping until the result shows. An
 * unusable answer or a closed connection fails whatever is still pending.
 */
#include "ClientTestSupport.h"

#include "client/ClientFlushHandler.h"
#include "protocol/MessageFlushResponse.h"

#include "support/GoldenBytes.h"
#include "support/ThrownText.h"

#include <gtest/gtest.h>

using namespace ClientTest;
using TestSupport::failureText;
using TestSupport::WireBuilder;

namespace {

// The id is not checked against what was requested, so a test can answer out of order or with a
// number that was never sent.
QByteArray flushResponse(int32_t id)
{
    return WireBuilder().u32(701).i32(id).bytes();
}

using ClientFlush = HandshakenClientTest;

TEST_F(ClientFlush, FirstFlushCarriesIdZeroOnStreamTen)
{
    auto future = client.connection->flush();
    pump();
    ASSERT_TRUE(client.server->waitForBundles(10, 1));
    EXPECT_BYTES_EQ(client.server->receivedOn(10)[0], WireBuilder().u32(700).i32(0).bytes());
    // The request has reached the server end but nothing has answered it, so sending alone must
    // not complete the flush.
    EXPECT_FALSE(future.isReady());
    client.server->send(10, flushResponse(0));
    ASSERT_TRUE(waitFor([&] {
        pump();
        return future.isReady();
    }));
    EXPECT_TRUE(future.hasValue());
}

TEST_F(ClientFlush, AResponseThatOvertakesEarlierRequestsFailsThem)
{
    auto f0 = client.connection->flush();
    auto f1 = client.connection->flush();
    auto f2 = client.connection->flush();
    pump();
    ASSERT_TRUE(client.server->waitForBundles(10, 3));
    // Only number 2 is answered. Numbers 0 and 1 are older, so they fail, while the connection
    // itself stays up.
    client.server->send(10, flushResponse(2));
    ASSERT_TRUE(waitFor([&] {
        pump();
        return f2.isReady();
    }));
    EXPECT_EQ(failureText(f0), "Flush response not received");
    EXPECT_EQ(failureText(f1), "Flush response not received");
    EXPECT_TRUE(f2.hasValue());
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
}

TEST_F(ClientFlush, AResponseWithNothingPendingChangesNothing)
{
    client.server->send(10, flushResponse(5));
    // No future exists that could show the stray response, so its arrival is read from the receive
    // statistics instead.
    ASSERT_TRUE(waitFor([&] {
        const auto& received = client.connection->core()->statistics().received();
        const auto it = received.find(Korrin::MESSAGE_FLUSH_RESPONSE);
        return it != received.end() && it->second.count == 1;
    }));
    pump();
    // This flush still goes by number 0, so the stray 5 has neither shifted the numbering nor
    // settled anything in advance.
    auto future = client.connection->flush();
    pump();
    ASSERT_TRUE(client.server->waitForBundles(10, 1));
    client.server->send(10, flushResponse(0));
    ASSERT_TRUE(waitFor([&] {
        pump();
        return future.isReady();
    }));
    EXPECT_TRUE(future.hasValue());
}

// The name becomes the test's suffix, so it must be unique and made of identifier characters. The
// text is only the part that follows the "Problem in flush handler: " prefix.
struct BrokenAnswer {
    const char* name;
    QByteArray bundle;
    const char* text;
};

class ClientFlushBrokenAnswer : public ClientFlush, public ::testing::WithParamInterface<BrokenAnswer>
{
};

// A broken or impossible answer stops the connection with the reason, and the waiting flush fails
// instead of hanging.
TEST_P(ClientFlushBrokenAnswer, StopsTheConnectionAndFailsThePendingFlush)
{
    auto future = client.connection->flush();
    auto second = client.connection->flush();
    pump();
    ASSERT_TRUE(client.server->waitForBundles(10, 2));
    // Answer 1 first, so that 0 is gone and a later 0 is older than everything pending.
    client.server->send(10, flushResponse(1));
    ASSERT_TRUE(waitFor([&] {
        pump();
        return second.isReady();
    }));
    // This flush gets number 2 and is the only one pending when the broken answer arrives, so an
    // answer of 0 lies below everything that waits.
    auto third = client.connection->flush();
    pump();
    client.server->send(10, GetParam().bundle);
    ASSERT_TRUE(waitFor([&] {
        pump();
        return client.connection->state() == Korrin::ConnectionFailedPermanent;
    }));
    EXPECT_EQ(client.connection->latestErrorFlags().value(), 0x100u);
    EXPECT_EQ(client.connection->latestErrorString().toStdString(),
              std::string("Problem in flush handler: ") + GetParam().text);
    // There is no further wait: once the state shows the permanent failure, the pending flush must
    // already have failed.
    ASSERT_TRUE(third.isReady());
    EXPECT_EQ(failureText(third), "Connection failed");
}

// The three bundles are a response with an outdated number, the request message 700 sent back to
// the client, and a 701 that ends before its id.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientFlushBrokenAnswer,
    ::testing::Values(BrokenAnswer{"OlderThanEveryPending", flushResponse(0), "Unknown flush response"},
                      BrokenAnswer{"OtherMessage", WireBuilder().u32(700).i32(9).bytes(),
                                   "ClientFlushHandler::receiveData # Unknown message"},
                      BrokenAnswer{"Truncated", WireBuilder().u32(701).bytes(),
                                   "BundleReader::read # tried to read past the end"}),
    [](const ::testing::TestParamInfo<BrokenAnswer>& info) { return std::string(info.param.name); });

TEST_F(ClientFlush, LosingTheConnectionForGoodFailsPendingAndLaterFlushes)
{
    auto pending = client.connection->flush();
    client.connection->close();
    // Nothing is pumped after close(), so the pending flush has to fail within that call.
    ASSERT_TRUE(pending.isReady());
    EXPECT_EQ(failureText(pending), "Connection failed");
    auto later = client.connection->flush();
    ASSERT_TRUE(later.isReady());
    EXPECT_EQ(failureText(later), "Connection failed");
}

TEST(ClientFlushBeforeTransport, FailsAsNotReady)
{
    MainThreadScope mainThread;
    auto manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
    auto connection = manager->openConnection(std::shared_ptr<Tolvik::TransportManager>(), false, false, QString());
    // With a null transport manager the future is ready at once, and its text differs from the one
    // a closed connection gives.
    auto future = connection->flush();
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(failureText(future), "Connection is not ready");
}

} // namespace
