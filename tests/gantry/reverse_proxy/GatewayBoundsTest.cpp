// The gateway's tables against clients that mint mobile sign-in ids without any credential, through
// the proxy's public port: one address keeps only its newest anonymous sessions and ids, so it
// cannot fill the registry for others; when many addresses have filled it, a refused mint leaves no
// session behind.
#include "GatewayFixture.h"

#include "reverse_proxy/AuthGateway.h"
#include "reverse_proxy/MobileIdRegistry.h"
#include "reverse_proxy/SessionStore.h"

#include <boost/json.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>

namespace {

struct Minted
{
    int status = 0;
    std::string sessionId; // the "brevia.sid" the answer set, or empty
    std::string mobileId;
};

// The value of a cookie that the head sets, or empty.
std::string setCookie(const std::string& head, const std::string& name)
{
    const std::string key = "Set-Cookie: " + name + "=";
    const size_t at = head.find(key);
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size();
    return head.substr(start, head.find_first_of(";\r", start) - start);
}

class GatewayBounds : public GatewayRoutes
{
protected:
    // count credential-free mints from one local address, sent in batches on connections of their
    // own, each batch without waiting for its answers.
    std::vector<Minted> mint(const std::string& from, int count)
    {
        std::vector<Minted> answers;
        for (int sent = 0; sent < count;) {
            const int batch = std::min(count - sent, 100);
            std::vector<Minted> got = mintBatch(from, batch);
            const bool complete = int(got.size()) == batch;
            answers.insert(answers.end(), got.begin(), got.end());
            if (!complete)
                break;
            sent += batch;
        }
        return answers;
    }

    std::vector<Minted> mintBatch(const std::string& from, int count)
    {
        TcpClient client("127.0.0.1", proxy->port(), from);
        // A hundred answers may take their time on a loaded machine, sanitizers included.
        const timeval patience{60, 0};
        ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        std::string requests;
        for (int i = 0; i < count; ++i)
            requests += "GET /auth/mobile-id HTTP/1.1\r\nHost: proxy.test\r\n\r\n";
        client.send(requests);
        std::vector<Minted> answers;
        std::string data;
        char buffer[65536];
        while (int(answers.size()) < count) {
            const size_t end = data.find("\r\n\r\n");
            const size_t length = data.find("Content-Length: ");
            const size_t bodySize =
                end == std::string::npos || length == std::string::npos || length > end ? 0 : std::stoul(data.substr(length + 16));
            if (end == std::string::npos || length > end || data.size() < end + 4 + bodySize) {
                const ssize_t r = ::recv(client.fd(), buffer, sizeof buffer, 0);
                if (r <= 0)
                    break;
                data.append(buffer, size_t(r));
                continue;
            }
            const std::string head = data.substr(0, end);
            const std::string body = data.substr(end + 4, bodySize);
            data.erase(0, end + 4 + bodySize);
            Minted m;
            m.status = std::stoi(head.substr(9, 3));
            m.sessionId = setCookie(head, "brevia.sid");
            if (m.status == 200)
                m.mobileId = std::string(boost::json::parse(body).at("mobileId").as_string());
            answers.push_back(m);
        }
        return answers;
    }

    // The status of a poll of the id with the session.
    int poll(const Minted& m)
    {
        WebBrowser browser(proxy->port());
        browser.setCookie("brevia.sid", m.sessionId);
        return browser.get("/auth/mobile-id/" + m.mobileId + "/poll").status;
    }
};

TEST_F(GatewayBounds, OneAddressKeepsItsNewestSessionsAndCannotFillTheRegistry)
{
    const size_t perAddress = Gantry::sessionStore::kAnonymousPerAddress;
    const std::vector<Minted> first = mint("127.0.0.1", int(perAddress) + 1);
    ASSERT_EQ(first.size(), perAddress + 1);
    for (const Minted& m : first) {
        ASSERT_EQ(m.status, 200);
        ASSERT_EQ(m.sessionId.size(), 32u);
    }
    EXPECT_EQ(poll(first.front()), 404) << "the oldest session of the address made room";
    EXPECT_EQ(poll(first[1]), 204);
    EXPECT_EQ(poll(first.back()), 204);

    // Far more mints than the registry holds, from the same address: all answered, and another
    // address still gets an id.
    const std::vector<Minted> flood = mint("127.0.0.1", int(Gantry::authGateway::kMobileEntries) + 50);
    ASSERT_EQ(flood.size(), Gantry::authGateway::kMobileEntries + 50);
    EXPECT_EQ(std::count_if(flood.begin(), flood.end(), [](const Minted& m) { return m.status == 200; }),
              std::ptrdiff_t(flood.size()));
    EXPECT_EQ(poll(flood.back()), 204);
    const std::vector<Minted> other = mint("127.0.0.2", 1);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].status, 200);
    EXPECT_EQ(poll(other[0]), 204);
}

TEST_F(GatewayBounds, ARefusedMintLeavesNoSession)
{
    // Enough addresses at their bound to fill the registry.
    const size_t perAddress = Gantry::mobileIDRegistry::kPerAddress;
    const size_t addresses = Gantry::authGateway::kMobileEntries / perAddress + 1;
    for (size_t a = 0; a < addresses; ++a) {
        const std::string from = "127.0.1." + std::to_string(a + 1);
        ASSERT_LT(a, 250u);
        const std::vector<Minted> minted = mint(from, int(perAddress));
        ASSERT_EQ(minted.size(), perAddress) << from;
        if (minted.back().status != 200)
            break;
    }
    const std::vector<Minted> refused = mint("127.0.2.1", 2);
    ASSERT_EQ(refused.size(), 2u);
    for (const Minted& m : refused) {
        EXPECT_EQ(m.status, 503);
        EXPECT_TRUE(m.sessionId.empty()) << "no session made for a refused mint";
    }
}

} // namespace
