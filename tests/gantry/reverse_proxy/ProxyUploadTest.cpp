// Request and answer bodies through the proxy to the real REST front end: uploads with and without
// "Expect: 100-continue" answered with their final status, a body far larger than memory streamed
// with the server's memory bounded, and a download read slowly, which holds the back end instead of
// filling the proxy.
#include "RestBehindProxy.h"

#include <QTemporaryDir>

#include <boost/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kGuardMs = 20000;
constexpr const char* kBoundary = "pr0xyB0undary";

// Runs curl with the arguments; gives the final status it reports, its error text when it failed.
std::string curlStatus(const std::string& arguments)
{
    return runCurl("-o /dev/null -w '%{response_code}' " + arguments);
}

std::string partHead(const std::string& name, const std::string& filename = {})
{
    std::string h = std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty())
        h += "; filename=\"" + filename + "\"";
    return h + "\r\n\r\n";
}

// An upload of a note with a file part that the front end reads and drops ("pad" is no field of the
// route): the whole body crosses the proxy and the front end, and nothing is stored.
constexpr const char* kUploadPath = "/api/v1/canvases/c1/uploads-folder";
constexpr const char* kNoteJson = "{\"upload_type\":\"Note\"}";

struct Upload
{
    explicit Upload(uint64_t padSize)
        : head(partHead("json") + kNoteJson + "\r\n" + partHead("pad", "pad.bin")),
          tail(std::string("\r\n--") + kBoundary + "--\r\n"), size(padSize)
    {
    }
    std::string request(const std::string& extra = {}) const
    {
        return std::string("POST ") + kUploadPath + " HTTP/1.1\r\nHost: proxy.test\r\nPrivate-Token: t\r\n" + extra +
            "Content-Type: multipart/form-data; boundary=" + kBoundary +
            "\r\nContent-Length: " + std::to_string(head.size() + size + tail.size()) + "\r\n\r\n";
    }
    // Sends the body, its padding generated as it goes.
    void sendBody(TcpClient& client) const
    {
        client.send(head);
        std::vector<char> piece(1 << 20, 'p');
        for (uint64_t left = size; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, piece.size()));
            for (size_t off = 0; off < n;) {
                const ssize_t sent = ::send(client.fd(), piece.data() + off, n - off, MSG_NOSIGNAL);
                if (sent <= 0)
                    return;
                off += size_t(sent);
            }
            left -= n;
        }
        client.send(tail);
    }
    std::string head, tail;
    uint64_t size;
};

// The status line and fields of an answer, read up to the blank line.
std::string readHead(TcpClient& client)
{
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client.read(1);
        if (more.empty())
            break;
        head += more;
    }
    return head;
}

int statusOf(const std::string& head)
{
    return head.size() >= 12 ? std::stoi(head.substr(9, 3)) : 0;
}

class ProxyUpload : public RestBehindProxy
{
protected:
    void SetUp() override
    {
        RestBehindProxy::SetUp();
        ASSERT_TRUE(files.isValid());
        stub_answer_inline(R"({"id":"w1"})", -1, nullptr);
    }
    std::string file(uint64_t size)
    {
        const std::string path = files.filePath(QString::number(size)).toStdString();
        std::ofstream(path, std::ios::binary) << std::string(size, 'u');
        return path;
    }
    QTemporaryDir files;
};

struct UploadCase
{
    const char* name;
    uint64_t size;
    bool expect;          // "Expect: 100-continue", else none at all
    bool chunked = false; // the body in chunks, of no declared length
};

class ProxyUploadStatus : public ProxyUpload, public ::testing::WithParamInterface<UploadCase>
{
};

// curl waits for "100 Continue" where the header is sent; the proxy's answer is the one the front
// end gives directly.
TEST_P(ProxyUploadStatus, IsTheFinalAnswerOfTheFrontEnd)
{
    const UploadCase& c = GetParam();
    RunningProxy proxy(settings());
    const std::string arguments = std::string("-H 'Private-Token: t' -H '") + (c.expect ? "Expect: 100-continue" : "Expect:") +
        "' " + (c.chunked ? "-H 'Transfer-Encoding: chunked' " : "") + "-F 'json=" + kNoteJson + "' -F 'pad=@" + file(c.size) + "' http://127.0.0.1:";
    const std::string direct = curlStatus(arguments + std::to_string(restPort) + kUploadPath);
    ASSERT_EQ(direct, "200");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(curlStatus(arguments + std::to_string(proxy.port()) + kUploadPath), direct);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
}

INSTANTIATE_TEST_SUITE_P(Uploads, ProxyUploadStatus,
                         ::testing::Values(UploadCase{"Empty", 0, false}, UploadCase{"EmptyExpecting", 0, true},
                                           UploadCase{"OneMiB", 1 << 20, false},
                                           UploadCase{"OneMiBExpecting", 1 << 20, true},
                                           UploadCase{"SixtyFourMiB", 64 << 20, false},
                                           UploadCase{"SixtyFourMiBExpecting", 64 << 20, true},
                                           UploadCase{"OneMiBInChunksExpecting", 1 << 20, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyUpload, TheFrontEndsContinueLetsTheClientSendAndTheFinalAnswerFollows)
{
    RunningProxy proxy(settings());
    const Upload upload(4096);
    TcpClient client("127.0.0.1", proxy.port());
    client.send(upload.request("Expect: 100-continue\r\n"));
    EXPECT_EQ(readHead(client), "HTTP/1.1 100 Continue\r\n\r\n");
    upload.sendBody(client);
    const std::string head = readHead(client);
    EXPECT_EQ(statusOf(head), 200) << head << client.read(200);
    ASSERT_TRUE(stub_wait_calls(1, kGuardMs));
    EXPECT_STREQ(stub_call(0).op, "create_element");
}

// An upload the front end refuses on its head is answered at once: the client never sends the body.
TEST_F(ProxyUpload, ARefusalBeforeTheBodyIsTheAnswerWithoutContinue)
{
    RunningProxy proxy(settings());
    TcpClient client("127.0.0.1", proxy.port());
    client.send("POST /api/v1/no-such-route HTTP/1.1\r\nHost: proxy.test\r\nExpect: 100-continue\r\n"
                "Content-Length: 1000000\r\n\r\n");
    const std::string head = readHead(client);
    EXPECT_GE(statusOf(head), 400) << head;
    EXPECT_NE(head.find("Connection: close"), std::string::npos) << head;
}


TEST_F(ProxyUpload, AGibibyteStreamsThroughWithTheServersMemoryBounded)
{
    RunningProxy proxy(settings());
    const Upload upload(kLargeUpload);
    RssSampler rss;
    TcpClient client("127.0.0.1", proxy.port());
    client.send(upload.request());
    upload.sendBody(client);
    const std::string head = readHead(client);
    const long growth = rss.growthMiB();
    EXPECT_EQ(statusOf(head), 200) << head;
    if (!kSanitized) {
        EXPECT_LE(growth, 64) << "MiB of resident memory more while " << (kLargeUpload >> 20) << " MiB went through";
    }
}

// A client that stops reading holds the answer back at the front end: the proxy keeps no more than
// its pieces in flight, and the whole file arrives once the client reads again.
TEST_F(ProxyUpload, ASlowlyReadDownloadHoldsTheBackEnd)
{
    constexpr off_t kSize = 256 << 20;
    const std::string path = files.filePath("sparse.bin").toStdString();
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0); // a file of holes: read as zeros, stored nowhere
    ::close(fd);
    const std::string answer = "{\"msg\":" + boost::json::serialize(boost::json::value(path)) + "}";
    stub_answer_inline(answer.c_str(), -1, nullptr);
    RunningProxy proxy(settings());
    TcpClient client("127.0.0.1", proxy.port());
    RssSampler rss;
    client.send("GET /api/v1/canvases/c1/images/w1/download HTTP/1.1\r\nHost: proxy.test\r\nPrivate-Token: t\r\n\r\n");
    const std::string head = readHead(client);
    ASSERT_EQ(statusOf(head), 200) << head;
    ASSERT_NE(head.find("Content-Length: " + std::to_string(kSize)), std::string::npos) << head;
    uint64_t received = client.read(1 << 20).size();
    // The client reads nothing for a while: the front end is held, not the proxy filled.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long whileHeld = rss.growthMiB();
    while (received < uint64_t(kSize)) {
        const std::string more = client.read(size_t(std::min<uint64_t>(4 << 20, uint64_t(kSize) - received)));
        if (more.empty())
            break;
        received += more.size();
    }
    EXPECT_EQ(received, uint64_t(kSize));
    if (!kSanitized) {
        EXPECT_LE(whileHeld, 64) << "MiB of resident memory more while the client did not read";
    }
}

} // namespace
