// What a hostile HTTP/2 client can make the proxy hold, through the public port's upgrade to
// cleartext HTTP/2 with the real REST front end behind it: a header list decoded from a few bytes of
// table references, streams reset as fast as they are opened, and answers the client's window
// never lets go; memory and descriptors sampled meanwhile.
#include "H2Client.h"
#include "H2Wire.h"
#include "RestBehindProxy.h"

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace {

using H2Wire::frame;
using H2Wire::literal;

constexpr uint8_t kEndStream = NGHTTP2_FLAG_END_STREAM;
constexpr uint8_t kEndHeaders = NGHTTP2_FLAG_END_HEADERS;
constexpr size_t kMaxFrame = 16384;

class ProxyH2Limits : public RestBehindProxy
{
protected:
    void SetUp() override
    {
        RestBehindProxy::SetUp();
        stub_answer_inline(R"({"name":"test"})", -1, nullptr);
    }
};

// A request's header block, split into HEADERS and as many CONTINUATION frames as it takes.
std::string headerFrames(uint32_t stream, const std::string& block)
{
    std::string out;
    for (size_t at = 0; at == 0 || at < block.size(); at += kMaxFrame) {
        const bool last = at + kMaxFrame >= block.size();
        out += frame(at == 0 ? NGHTTP2_HEADERS : NGHTTP2_CONTINUATION,
                     uint8_t((at == 0 ? kEndStream : 0) | (last ? kEndHeaders : 0)), stream, block.substr(at, kMaxFrame));
    }
    return out;
}

struct HeaderListCase
{
    const char* name;
    std::string fields; // after the GET's own
    const char* status;
};

class ProxyH2HeaderList : public ProxyH2Limits, public ::testing::WithParamInterface<HeaderListCase>
{
};

// The decoded list is what counts, as HTTP/1.1 counts a head's bytes: the advertised limit is kept,
// a list beyond it is answered 431 without reaching the back end, and the connection serves on.
TEST_P(ProxyH2HeaderList, IsServedWithinTheLimitAndRefusedBeyondIt)
{
    RunningProxy proxy(settings());
    TcpClient client("127.0.0.1", proxy.port());
    ASSERT_TRUE(H2Wire::openByUpgrade(client, "/api/v1/server-info"));
    RssSampler rss;
    client.send(headerFrames(3, H2Wire::getBlock("/api/v1/server-info") + GetParam().fields));
    client.send(headerFrames(5, H2Wire::getBlock("/api/v1/server-info")));
    H2Wire::Statuses statuses;
    std::optional<uint32_t> advertised;
    for (bool answered = false; !answered;) {
        const H2Wire::Frame f = H2Wire::readFrame(client);
        ASSERT_NE(f.type, -1) << "the connection ended before both answers";
        if (f.type == NGHTTP2_SETTINGS && !(f.flags & NGHTTP2_FLAG_ACK))
            for (size_t at = 0; at + 6 <= f.payload.size(); at += 6)
                if (f.payload[at] == 0 && f.payload[at + 1] == NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE)
                    advertised = uint32_t(static_cast<unsigned char>(f.payload[at + 4])) << 8 |
                        static_cast<unsigned char>(f.payload[at + 5]);
        statuses.take({f});
        answered = statuses.byStream().count(3) && statuses.byStream().count(5);
    }
    const long growth = rss.growthMiB();
    EXPECT_EQ(advertised, 8192u);
    EXPECT_EQ(statuses.byStream().at(3), GetParam().status);
    EXPECT_EQ(statuses.byStream().at(5), "200");
    const int served = std::string(GetParam().status) == "200" ? 3 : 2; // stream 1 among them
    EXPECT_TRUE(stub_wait_calls(served, 20000));
    EXPECT_EQ(stub_call_count(), served);
    if (!kSanitized) {
        EXPECT_LE(growth, 64) << "MiB of resident memory more for one request";
    }
}

// One field put in the table, then a reference to it per byte: 128 KiB on the wire that decode to
// about 390 MB.
std::string tableBomb()
{
    std::string fields = literal("x-bomb", std::string(3000, 'b'), true);
    fields += std::string(8 * kMaxFrame - fields.size() - H2Wire::getBlock("/api/v1/server-info").size(), '\xbe');
    return fields;
}

std::string crumbs(int n)
{
    std::string fields;
    for (int i = 0; i < n; ++i)
        fields += literal("cookie", "c" + std::to_string(i) + "=" + std::string(100, 'v'));
    return fields;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ProxyH2HeaderList,
    ::testing::Values(HeaderListCase{"WithinTheLimit", literal("x-large", std::string(7000, 'a')), "200"},
                      HeaderListCase{"OneFieldBeyondIt", literal("x-large", std::string(9000, 'a')), "431"},
                      HeaderListCase{"CookieCrumbsBeyondIt", crumbs(100), "431"},
                      HeaderListCase{"ReferencesToOneTableEntry", tableBomb(), "431"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opens the connection and sends a GET and its reset, again and again; gives the error code of the
// proxy's GOAWAY, or nothing when it never sent one.
std::optional<uint32_t> resetRapidly(uint16_t port, int pairs)
{
    TcpClient client("127.0.0.1", port);
    if (!H2Wire::openByUpgrade(client, "/api/v1/server-info"))
        return std::nullopt;
    const std::string cancel("\0\0\0\x08", 4);
    std::string batch;
    for (int i = 0; i < pairs; ++i) {
        const uint32_t stream = uint32_t(3 + 2 * i);
        batch += frame(NGHTTP2_HEADERS, kEndStream | kEndHeaders, stream, H2Wire::getBlock("/api/v1/server-info")) +
            frame(NGHTTP2_RST_STREAM, 0, stream, cancel);
        if (batch.size() > 8192 || i + 1 == pairs) {
            client.send(batch);
            batch.clear();
        }
    }
    for (;;) {
        const H2Wire::Frame f = H2Wire::readFrame(client);
        if (f.type == -1)
            return std::nullopt;
        if (f.type == NGHTTP2_GOAWAY)
            return f.goawayError;
    }
}

// Streams reset as soon as they are opened are no longer free: each reset request still counts
// until its handler ends, and a client that resets faster than it is served is sent away. The back
// end sees no more than a connection's share of them, and the descriptors stay bounded.
TEST_F(ProxyH2Limits, AClientThatResetsFasterThanItIsServedIsSentAway)
{
    RunningProxy proxy(settings());
    constexpr int kConnections = 4;
    constexpr int kPairs = 2000;
    constexpr int kShare = 250; // requests served at once on a connection
    const long before = openDescriptors();
    DescriptorSampler descriptors;
    std::vector<std::optional<uint32_t>> goaways(kConnections);
    std::vector<std::thread> clients;
    for (int i = 0; i < kConnections; ++i)
        clients.emplace_back([&, i] { goaways[size_t(i)] = resetRapidly(proxy.port(), kPairs); });
    for (std::thread& t : clients)
        t.join();
    const long growth = descriptors.growth();
    for (const std::optional<uint32_t>& goaway : goaways)
        EXPECT_EQ(goaway, uint32_t(NGHTTP2_ENHANCE_YOUR_CALM));
    EXPECT_LE(stub_call_count(), kConnections * (kShare + 2)) << "requests that reached the back end";
    EXPECT_LE(growth, kConnections * 2 * (kShare + 2) + 32) << "descriptors more during the resets";

    H2Client after(proxy.port(), {{}, "/api/v1/server-info", 0});
    ASSERT_TRUE(after.untilClosed(1));
    EXPECT_EQ(after.answer(1).status, "200");
    // What stays open: the clients' sockets and the back-end connections kept alive for the next requests.
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= before + 4 * (kConnections + 2); }))
        << openDescriptors() << " > " << before;
}

// A client that opens no window: each stream's answer is taken from the back end only as far as a
// piece, the front end held meanwhile, instead of whole answers piling up; opened, a window lets the
// whole file through.
TEST_F(ProxyH2Limits, AClosedWindowHoldsTheBackEndInsteadOfTheAnswer)
{
    constexpr size_t kSize = 5u << 20;
    constexpr int kStreams = 100;
    const std::string path = ::testing::TempDir() + "h2-window-" + std::to_string(::getpid()) + ".bin";
    std::string content(kSize, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char('a' + i % 23);
    std::ofstream(path, std::ios::binary) << content;
    stub_answer_inline(("{\"msg\":" + boost::json::serialize(boost::json::value(path)) + "}").c_str(), -1, nullptr);
    RunningProxy proxy(settings());
    const std::string download = "/api/v1/canvases/c1/images/w1/download";
    RssSampler rss;
    H2Client client(proxy.port(), {0u, download, 0});
    std::vector<int32_t> ids{1};
    for (int i = 1; i < kStreams; ++i)
        ids.push_back(client.request("GET", download));
    ASSERT_TRUE(client.until([&] {
        return std::all_of(ids.begin(), ids.end(), [&](int32_t id) { return !client.answer(id).status.empty(); });
    }));
    // One stream's window opens: its whole answer comes while the others stay held.
    client.openWindow(ids.back(), int32_t(kSize));
    ASSERT_TRUE(client.untilBody(ids.back(), content));
    const long growth = rss.growthMiB();
    EXPECT_EQ(client.answer(ids.front()).status, "200");
    EXPECT_TRUE(client.answer(ids.front()).body.empty());
    if (!kSanitized) {
        EXPECT_LE(growth, 64) << "MiB of resident memory more for " << kStreams << " answers of "
                              << (kSize >> 20) << " MiB held by a closed window";
    }
    std::remove(path.c_str());
}

} // namespace
