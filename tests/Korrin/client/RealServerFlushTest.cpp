// Flush round trips of a real client of this library on a real server over TCP loopback: many flushes in
// flight on one connection are answered in the order they were sent.
#include "RealServerTestSupport.h"

#include "support/FutureText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ClientTest;

namespace {

TEST(RealServerFlush, ThreeThousandFlushesInFlightAreAnsweredInOrder)
{
    RealServer server;
    ASSERT_TRUE(server.started);
    RealClient client(server.url());
    ASSERT_TRUE(client.waitConnected());

    constexpr int kFlushes = 3000;
    std::vector<Futures::Future<Futures::Unit>> flushes;
    std::vector<int> completed;
    for (int i = 0; i < kFlushes; ++i) {
        flushes.push_back(client.connection->flush().thenValue([&completed, i](Futures::Unit) {
            completed.push_back(i);
        }));
    }
    ASSERT_TRUE(client.pump([&] {
        return completed.size() == size_t(kFlushes) || client.connection->state() != Korrin::Connected;
    }));

    // The client matches answers first in, first out: an answer overtaking another would fail the earlier
    // flush ("Flush response not received") or close the connection ("Unknown flush response").
    int failed = 0;
    for (auto& flush : flushes) {
        if (!flush.isReady() || !flush.hasValue()) {
            ADD_FAILURE() << (flush.isReady() ? TestSupport::failureText(flush) : std::string("not answered"));
            if (++failed == 3)
                break;
        }
    }
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
    std::vector<int> expected(kFlushes);
    for (int i = 0; i < kFlushes; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(completed, expected);
}

} // namespace
