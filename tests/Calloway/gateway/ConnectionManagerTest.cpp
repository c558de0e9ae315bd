#include "GatewayFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/RestapiConnectionManager.h"

#include "accounts/AuthHandler.h"
#include "client/ClientToServerConnection.h"

#include "support/MainThreadDrain.h"
#include "support/TraceCapture.h"

#include <thread>

namespace CallowayTest {

namespace {

using Owner = std::shared_ptr<Calloway::ConnectionOwner>;

class ConnectionManager : public GatewayTest {
protected:
    Calloway::RestapiConnectionManager& manager() { return server->calloway().connectionManager(); }

    Korrin::PlainUserToken plain(const QString& token)
    {
        const Korrin::UserAndToken identity = server->await(server->server().authHandler()->validateToken(token));
        return Korrin::PlainUserToken{identity.token, token};
    }

    template <typename T>
    static bool ready(const Futures::Future<T>& f)
    {
        return TestSupport::waitFor([&] { return f.isReady(); });
    }
};

TEST_P(ConnectionManager, OneConnectionPerTokenAndAddressSharedByConcurrentRequests)
{
    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    const auto other = server->createAccount(QStringLiteral("other@example.org"));
    const Korrin::PlainUserToken token = plain(user.token);

    auto first = manager().connect(token, "10.0.0.1");
    auto second = manager().connect(token, "10.0.0.1");
    EXPECT_EQ(manager().pendingCount(), 1u);
    ASSERT_TRUE(ready(first) && ready(second));
    const Owner owner = std::move(first).get();
    ASSERT_TRUE(owner && owner->connection());
    EXPECT_EQ(std::move(second).get(), owner);
    EXPECT_EQ(owner->connection()->state(), Korrin::Connected);
    EXPECT_EQ(int(owner->connection()->userId()), user.user.id);
    EXPECT_EQ(manager().pendingCount(), 0u);

    // An established connection is handed out at once.
    auto again = manager().connect(token, "10.0.0.1");
    ASSERT_TRUE(again.isReady());
    EXPECT_EQ(std::move(again).get(), owner);

    // Another address, another token: connections of their own.
    auto elsewhere = manager().connect(token, "10.0.0.2");
    auto otherToken = manager().connect(plain(other.token), "10.0.0.1");
    ASSERT_TRUE(ready(elsewhere) && ready(otherToken));
    const Owner a = std::move(elsewhere).get();
    const Owner b = std::move(otherToken).get();
    EXPECT_NE(a, owner);
    EXPECT_NE(b, owner);
    EXPECT_NE(a->connection(), b->connection());
    EXPECT_EQ(int(b->connection()->userId()), other.user.id);
}

// The handshake's deferred release of a connection waits for the SDK's main-thread executor: the
// connection closes only once both that and the owner's release task have run on the main thread.
TEST_P(ConnectionManager, ReleasedOwnerClosesOnTheMainThreadAndTheNextRequestOpensAnew)
{
    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    const Korrin::PlainUserToken token = plain(user.token);
    auto f = manager().connect(token, "10.0.0.1");
    ASSERT_TRUE(ready(f));
    Owner owner = std::move(f).get();
    std::weak_ptr<Korrin::ClientToServerConnection> connection = owner->connection();

    // The last holder lets go on another thread: the connection survives until the main thread runs.
    std::thread releaser([&owner] { owner.reset(); });
    releaser.join();
    EXPECT_FALSE(connection.expired());
    EXPECT_TRUE(TestSupport::waitFor([&] { return connection.expired(); }));

    auto next = manager().connect(token, "10.0.0.1");
    ASSERT_TRUE(ready(next));
    const Owner renewed = std::move(next).get();
    ASSERT_TRUE(renewed && renewed->connection());
    EXPECT_EQ(renewed->connection()->state(), Korrin::Connected);
}

// A connection whose login the server refuses fails every waiting request with status 1 and the
// connection's error, never with the token; the key can be tried again.
TEST_P(ConnectionManager, RefusedLoginFailsEveryWaitingRequestWithoutNamingTheToken)
{
    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    Korrin::PlainUserToken token = plain(user.token);
    const QString secret = QStringLiteral("revoked-") + user.token;
    token.plainToken = secret;
    TestSupport::TraceCapture log(TestSupport::TraceCapture::Everything);
    auto first = manager().connect(token, "10.0.0.1");
    auto second = manager().connect(token, "10.0.0.1");
    ASSERT_TRUE(ready(first) && ready(second));
    for (auto* f : {&first, &second}) {
        ASSERT_TRUE(f->hasException());
        const auto [code, text] = Calloway::Calloway::errorStatus(f->result().exception());
        EXPECT_EQ(code, GCI_INTERNAL_SERVER_ERROR);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(secret.toUtf8()));
    }
    EXPECT_EQ(manager().pendingCount(), 0u);
    EXPECT_EQ(log.count(secret.toUtf8()), 0);

    auto retried = manager().connect(plain(user.token), "10.0.0.1");
    ASSERT_TRUE(ready(retried));
    EXPECT_TRUE(retried.hasValue());
}

INSTANTIATE_TEST_SUITE_P(Stores, ConnectionManager, ::testing::Values(Store::Json), storeName);

} // namespace

} // namespace CallowayTest
