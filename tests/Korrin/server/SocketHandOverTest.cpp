// A connected socket that another thread accepted is handed to the server, which takes it on its own
// thread as if its listener had accepted it, as the reverse proxy's sync relay does: the client logs in
// over it. Under ThreadSanitizer the hand-over and what the server then does with the socket are checked.
#include "ServerFixture.h"

#include "server/KorrinServerIntake.h"
#include "tolvik/TransportManager.h"
#include "tolvik/WireFormat.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using Script = TestSupport::HandShakePeer::Script;

// A listening socket on 127.0.0.1 at a port of the kernel's choice, written to address; -1 on failure.
int loopbackListener(sockaddr_in& address)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

TEST(SocketHandOver, ASocketAcceptedOnAnotherThreadLogsIn)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);
    sockaddr_in address{};
    const int listener = loopbackListener(address);
    ASSERT_GE(listener, 0);

    const size_t before = fixture.handlers.size();
    std::thread acceptor([&] {
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0)
            Korrin::takeSocket(*fixture.server, accepted, QStringLiteral("192.0.2.7"));
    });
    std::unique_ptr<TestSupport::HandShakePeer> peer = TestSupport::HandShakePeer::tcp(ntohs(address.sin_port));
    const bool taken = TestSupport::waitFor([&] { return fixture.handlers.size() > before; });
    acceptor.join();
    ::close(listener);
    ASSERT_TRUE(taken);
    EXPECT_EQ(fixture.handlers.back()->transport()->peerAddress(), "192.0.2.7");
    peer->send(Script().initKey().connect({"3.2.0", "3.1.1"}).credentials({}));
    ASSERT_TRUE(peer->waitForBundles(2));
    EXPECT_EQ(peer->bundles()[0].at(0).accepted, 1);
    EXPECT_EQ(fixture.connections.size(), 1u);
}

// How a client ends a link the server took over: by a reset, or by closing its side.
struct ClientEnd {
    const char* name;
    bool reset;
};

class SocketHandOverEnd : public ::testing::TestWithParam<ClientEnd>
{
};

// The server sees at once that the client of a handed-over socket went, without waiting for a ping time-out.
TEST_P(SocketHandOverEnd, TheClientsEndIsSeenAtOnce)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);
    sockaddr_in address{};
    const int listener = loopbackListener(address);
    ASSERT_GE(listener, 0);

    const size_t before = fixture.handlers.size();
    std::thread acceptor([&] {
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0)
            Korrin::takeSocket(*fixture.server, accepted, QString());
    });
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The blocking connect needs no events here; joined first, the acceptor's hand-over is ordered before
    // the server's thread takes it.
    acceptor.join();
    ::close(listener);
    ASSERT_TRUE(connected);
    const bool taken = TestSupport::waitFor([&] { return fixture.handlers.size() > before; });
    ASSERT_TRUE(taken);
    const std::shared_ptr<Tolvik::TransportManager> link = fixture.handlers.back()->transport();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->peerAddress(), "127.0.0.1");
    const QByteArray preamble = Tolvik::Wire::preamble();
    ASSERT_EQ(::send(client, preamble.constData(), size_t(preamble.size()), MSG_NOSIGNAL), preamble.size());
    ASSERT_TRUE(TestSupport::waitFor([&] { return link->state() == Tolvik::TransportManager::STATE_CONNECTED; }));
    if (GetParam().reset) {
        const linger now{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(client);
    // Lost; the handshake that then fails may close it.
    EXPECT_TRUE(TestSupport::waitFor([&] { return link->state() >= Tolvik::TransportManager::STATE_LOST; },
                                     std::chrono::seconds(10)));
    EXPECT_EQ(link->errorString(), QStringLiteral("The remote host closed the connection"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketHandOverEnd, ::testing::Values(ClientEnd{"Reset", true}, ClientEnd{"Close", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
