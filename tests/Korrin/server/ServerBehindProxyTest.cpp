// The sync server behind the reverse proxy's relay, both real: a client logs in through the public
// port and the server takes the client's own address from the proxy's registry.
#include "ServerFixture.h"

#include "interop/gantry.h"
#include "reverse_proxy/ReverseProxy.h"
#include "tolvik/TransportManager.h"

#include <thread>

namespace {

using Script = TestSupport::HandShakePeer::Script;

// The proxy on [::1], relaying to the fixture's server on 127.0.0.1: only the registry can tell
// the server that its loopback peer is the IPv6 client.
class ServerBehindProxy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture.started);
        const std::string settings = R"({"BindAddress":"::1","Port":0,"BreviaServerHost":"127.0.0.1","BreviaServerPort":)" +
            std::to_string(fixture.port()) + "}";
        proxy = std::thread([settings] { StartReverseProxy(nullptr, settings.c_str()); });
        const auto port = Gantry::ReverseProxy::instance().waitForPublicPort(std::chrono::seconds(20));
        ASSERT_TRUE(port);
        publicPort = *port;
    }
    void TearDown() override
    {
        StopReverseProxy();
        if (proxy.joinable())
            proxy.join();
    }

    ServerFixture fixture;
    std::thread proxy;
    uint16_t publicPort = 0;
};

TEST_F(ServerBehindProxy, ClientLogsInThroughTheRelayUnderItsOwnAddress)
{
    const size_t before = fixture.handlers.size();
    std::unique_ptr<TestSupport::HandShakePeer> peer = TestSupport::HandShakePeer::tcp(publicPort, QStringLiteral("::1"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return fixture.handlers.size() > before; }));
    EXPECT_EQ(fixture.handlers.back()->transport()->peerAddress(), "::1");
    peer->send(Script().initKey().connect({"3.2.0", "3.1.1"}).credentials({}));
    ASSERT_TRUE(peer->waitForBundles(2));
    EXPECT_EQ(peer->bundles()[0].at(0).accepted, 1);
    EXPECT_EQ(peer->bundles()[0].at(0).protocol, "3.2.0");
    ASSERT_EQ(fixture.connections.size(), 1u);
    EXPECT_EQ(peer->bundles()[1].size(), 2u) << "the login and the reconnect token";
}

} // namespace
