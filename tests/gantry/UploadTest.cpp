/*
 * Sends multipart image uploads to the REST front end over raw sockets and checks where their
 * bytes end up. A file part is staged in a directory under TMPDIR, and its path reaches the stub
 * back end as "source" in the call's params. The fixture points TMPDIR at a fresh directory before
 * the test body starts the front end. The stub must be given its answer before a request is sent,
 * and again after each stub_reset(), since that answer is the reply a successful upload waits for.
 * Complete uploads are compared byte for byte; broken ones must cause no call and leave no
 * directory.
 */
#include "FrontendFixture.h"

#include "support/SanitizedBuild.h"

#include "restapi_frontend/RequestParsers.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>

namespace {

// An upper limit in milliseconds: the stub's waits return as soon as their condition holds, so the
// full time is spent only when a test fails.
constexpr int kGuardMs = 20000;
// The chunked test spells out all but the last character of this by hand in its data, so the two
// must change together.
constexpr const char* kBoundary = "UpL0adB0undary";

// A process-wide figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKb(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // The colon is part of the match, so a key cannot match a longer name it begins. std::stol
    // skips the blanks after it and stops before the unit.
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Bytes that need not be stored to be checked: a xorshift stream and its FNV-1a digest.
class ByteStream
{
public:
    // The state carries over from call to call, so successive pieces form one stream that does not
    // start again at each piece.
    void fill(char* out, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 7;
            m_state ^= m_state << 17;
            out[i] = char(m_state);
        }
    }

private:
    // Must not be zero: the three shift steps turn zero into zero, and the stream would be all
    // zero bytes.
    uint64_t m_state = 0x9E3779B97F4A7C15ull;
};

// Takes the running digest as h, so hashing a stream in pieces gives the same result however it is
// cut. That lets 1 MiB pieces sent be compared with whatever sizes recv() returns.
uint64_t fnv(uint64_t h, const char* p, size_t n)
{
    // The cast matters where char is signed: a byte above 0x7F would otherwise be sign-extended
    // and flip the upper bits of h.
    for (size_t i = 0; i < n; ++i)
        h = (h ^ uint8_t(p[i])) * 0x100000001B3ull;
    return h;
}
constexpr uint64_t kFnvStart = 0xCBF29CE484222325ull;

// Begins with the delimiter but without the line end that has to precede it after earlier content,
// so the caller adds "\r\n" before a second part. Without a filename the attribute is left out and
// the part is a plain form field.
std::string partHead(const std::string& name, const std::string& filename = {})
{
    std::string h = std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty())
        h += "; filename=\"" + filename + "\"";
    return h + "\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// The length is written as given and not compared with a body, which lets a case announce more
// than it sends. Passing extra replaces the default token line, and each line in it must end in
// "\r\n".
std::string uploadHeader(uint64_t contentLength, const std::string& boundary = kBoundary,
                         const std::string& extra = "Private-Token: t\r\n")
{
    return "POST /api/v1/canvases/c1/images HTTP/1.1\r\nHost: x\r\n" + extra
           + "Content-Type: multipart/form-data; boundary=" + boundary
           + "\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

// Each test stages its uploads in a temporary directory of its own, so directories are counted there.
class UploadTest : public FrontendFixture
{
protected:
    void SetUp() override
    {
        FrontendFixture::SetUp();
        // A writable array, because mkdtemp() puts the final name in place of the X characters.
        char pattern[] = "/tmp/gantry-upload-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_tmp = pattern;
        // Copied before setenv() below, which may invalidate the pointer that getenv() returned.
        if (const char* old = std::getenv("TMPDIR"))
            m_oldTmp = old;
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
    }

    void TearDown() override
    {
        FrontendFixture::TearDown();
        if (m_oldTmp)
            ::setenv("TMPDIR", m_oldTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        // With an error code remove_all() reports a failed removal there instead of throwing out
        // of TearDown().
        std::error_code ec;
        std::filesystem::remove_all(m_tmp, ec);
    }

    size_t stagingDirectories() const
    {
        // Looks only at the direct entries of the test's directory and matches them by the start
        // of their name.
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(m_tmp))
            if (e.path().filename().string().rfind(Gantry::kStagingPrefix, 0) == 0)
                ++n;
        return n;
    }

    std::string m_tmp;
    // Empty when TMPDIR was not set at all, so that TearDown() unsets it again instead of leaving
    // it set to an empty string.
    std::optional<std::string> m_oldTmp;
};

TEST_F(UploadTest, AnUploadFarLargerThanMemoryIsStagedAsItArrivesAndDownloadsBackWhole)
{
    startFrontend();
    stub_answer_inline("{}", -1, nullptr);
    // 300 * 1048576 = 314572800 bytes, a whole number of the 1 MiB pieces sent below. Any other
    // size would make the loop send more than Content-Length announces.
    constexpr uint64_t kSize = 300ull << 20;
    // The client's own "source" in the json part must lose to the staged path: the checks below
    // want a path inside the test's directory.
    const std::string head = partHead("json") + R"({"x":1,"source":"/etc/passwd"})" + "\r\n" + partHead("data", "big.bin");
    // The leading line end belongs to the delimiter and not to the file, which is why the staged
    // file has exactly kSize bytes.
    const std::string tail = std::string("\r\n--") + kBoundary + "--\r\n";
    const long hwmBefore = statusKb("VmHWM");

    RawClient c(port);
    c.send(uploadHeader(head.size() + kSize + tail.size()) + head);
    ByteStream stream;
    uint64_t digest = kFnvStart;
    std::string piece(1 << 20, '\0');
    for (uint64_t sent = 0; sent < kSize; sent += piece.size()) {
        stream.fill(piece.data(), piece.size());
        digest = fnv(digest, piece.data(), piece.size());
        c.send(piece);
    }
    c.send(tail);
    const std::string reply = c.readUntil("{}\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);

    ASSERT_EQ(stub_call_count(), 1);
    const StubCall call = stub_call(0);
    EXPECT_STREQ(call.op, "create_element");
    const auto params = boost::json::parse(call.params).as_object();
    const std::string staged(params.at("source").as_string());
    EXPECT_EQ(params.at("x").as_int64(), 1);
    // The staged path has the form TMPDIR/staging directory/file, hence two steps up.
    EXPECT_EQ(std::filesystem::path(staged).parent_path().parent_path(), std::filesystem::path(m_tmp));
    ASSERT_EQ(std::filesystem::file_size(staged), kSize);

    // The staged file comes back as a download, read from disk as it is sent.
    stub_answer_inline(("{\"msg\":" + boost::json::serialize(boost::json::value(staged)) + "}").c_str(), -1, nullptr);
    RawClient d(port);
    d.send("GET /api/v1/canvases/c1/images/w1/download HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\nConnection: close\r\n\r\n");
    // The read may run past the blank line, so the digest and the count start with the body bytes
    // that came along with the headers.
    const std::string headers = d.readUntil("\r\n\r\n");
    const size_t bodyAt = headers.find("\r\n\r\n") + 4;
    EXPECT_NE(headers.find("Content-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos) << headers.substr(0, bodyAt);
    uint64_t back = fnv(kFnvStart, headers.data() + bodyAt, headers.size() - bodyAt);
    uint64_t received = headers.size() - bodyAt;
    // The request asked for "Connection: close", so the end of the stream ends the loop. An error
    // ends it too, and a body cut short then shows in the count.
    for (;;) {
        const ssize_t n = ::recv(d.fd(), piece.data(), piece.size(), 0);
        if (n <= 0)
            break;
        back = fnv(back, piece.data(), size_t(n));
        received += uint64_t(n);
    }
    EXPECT_EQ(received, kSize);
    EXPECT_EQ(back, digest);

    // Neither direction held the file: the peak grew by far less than its size (about 1 MiB in a plain
    // build). AddressSanitizer keeps freed buffers in a quarantine of up to 256 MiB, so there the bound is
    // the file itself: holding the body would still exceed it.
    constexpr long kBoundMb = TestSupport::kAddressSanitizer ? long(kSize >> 20) : long(kSize >> 20) / 3;
    // The figures are in KiB, so dividing by 1024 gives MiB; the bound is 100 MiB in a plain build
    // and 300 MiB under AddressSanitizer.
    const long hwmGrowthMb = (statusKb("VmHWM") - hwmBefore) / 1024;
    std::printf("[ figures ] 300 MiB up and down: peak resident memory grew by %ld MiB\n", hwmGrowthMb);
    EXPECT_LT(hwmGrowthMb, kBoundMb) << "peak resident memory grew by " << hwmGrowthMb << " MiB; now "
                                     << statusKb("VmRSS") / 1024 << " MiB";
    std::filesystem::remove_all(std::filesystem::path(staged).parent_path());
}

struct BrokenUpload
{
    const char* name;
    std::string request; // header and the bytes sent
    bool cut;            // the client leaves instead of reading a reply
    // Not looked at when cut is true.
    int status;
    // Both the text that ends the client's reading and the text the reply must contain.
    const char* message;
};

// Stops after the 2 MiB of data, without a closing delimiter, so that each case can add its own
// ending or none.
std::string bigPart()
{
    return partHead("data", "f.bin") + std::string(2 << 20, 'd');
}

// Content-Length always fits the body here, so the HTTP framing is sound and only the multipart
// content can be at fault. The boundary goes into the header alone; the body keeps the one it was
// built with.
std::string framed(const std::string& body, const std::string& boundary = kBoundary,
                   const std::string& extra = "Private-Token: t\r\n")
{
    return uploadHeader(body.size(), boundary, extra) + body;
}

TEST_F(UploadTest, BrokenOrAbandonedUploadsLeaveNoStagingDirectory)
{
    startFrontend();
    stub_answer_inline("{}", -1, nullptr);
    const std::string closing = std::string("\r\n--") + kBoundary + "--\r\n";
    // The cut cases promise more than they send: one announces 8 MiB beyond its part, the other
    // opens a chunk of hex 200000 = 2097152 bytes, fills it and never sends the last chunk.
    const BrokenUpload cases[] = {
        {"bodyUnderAnotherBoundary", framed(bigPart() + closing, "SomethingElse"), false, 400, "multipart: NextPart: EOF"},
        {"delimiterFollowedByGarbage", framed(bigPart() + "\r\n--" + kBoundary + "garbage\r\n" + closing), false, 400,
         "boundary is not followed by a line end"},
        {"endsBeforeTheClosingBoundary", framed(bigPart()), false, 400, "multipart: NextPart: EOF"},
        {"jsonPartTooLarge", framed(partHead("json") + std::string(17 << 20, ' ') + closing), false, 400,
         "multipart: message too large"},
        {"refusedRouteReadsAndDropsTheBody",
         framed(bigPart() + closing, kBoundary, "Private-Token: a\r\nPrivate-Token: b\r\n"), false, 400,
         "The request has multiple Private-Token headers."},
        {"connectionCutMidPart", uploadHeader(bigPart().size() + (8 << 20)) + bigPart(), true, 0, ""},
        {"connectionCutInChunkedBody",
         "POST /api/v1/canvases/c1/images HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\nContent-Type: multipart/form-data; "
         "boundary=" + std::string(kBoundary) + "\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n" + bigPart().substr(0, 0x200000),
         true, 0, ""},
    };
    for (const BrokenUpload& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log as well, so the wait for a disconnect line cannot be met by the previous
        // case's line. It also drops the answer mode, which is therefore set again.
        stub_reset();
        stub_answer_inline("{}", -1, nullptr);
        RawClient client(port);
        client.send(c.request);
        if (c.cut) {
            // Once the server has seen the client go, nothing of the upload is left.
            client.close();
            EXPECT_TRUE(stub_wait_log("debug: Client 127.0.0.1:", kGuardMs));
        } else {
            const std::string reply = client.readUntil(c.message);
            EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << reply.substr(0, 300);
            EXPECT_NE(reply.find(c.message), std::string::npos) << reply.substr(0, 300);
        }
        EXPECT_EQ(stub_call_count(), 0) << "a broken upload never reaches the back end";
        // Counted without a further wait, so the directory has to be gone before the server
        // replies or logs the disconnect.
        EXPECT_EQ(stagingDirectories(), 0u);
    }
}

TEST_F(UploadTest, ChunkedAndContinueUploadsAreStagedAndTheConnectionServesOn)
{
    startFrontend();
    stub_answer_inline("{}", -1, nullptr);
    // Holds a line end, two dashes and 13 of the boundary's 14 characters: the parser has to give
    // these bytes back as data once the next one does not fit.
    const std::string data = "chunked upload bytes\r\n--UpL0adB0undar almost a delimiter";
    const std::string body = partHead("data", "a.txt") + data + "\r\n--" + kBoundary + "--\r\n";
    RawClient c(port);
    // The body in chunks of 7 bytes, with the client waiting to be let send it.
    std::string chunked;
    // A full delimiter with its line end is 18 bytes, so with chunks of 7 it always spreads over
    // at least three of them.
    for (size_t at = 0; at < body.size(); at += 7) {
        const std::string piece = body.substr(at, 7);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    c.send("POST /api/v1/canvases/c1/images HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\nExpect: 100-continue\r\n"
           "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) + "\r\nTransfer-Encoding: chunked\r\n\r\n");
    c.readUntil("HTTP/1.1 100 Continue\r\n\r\n");
    c.send(chunked);
    c.readUntil("{}\n");
    ASSERT_TRUE(stub_wait_calls(1, kGuardMs));
    const std::string staged(boost::json::parse(stub_call(0).params).at("source").as_string());
    std::ifstream in(staged, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), data);
    std::filesystem::remove_all(std::filesystem::path(staged).parent_path());

    // The same connection takes the next request.
    c.send("GET /api/v1/canvases/c1 HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n\r\n");
    // The count runs since the reset and includes the upload, so the second call is this GET.
    EXPECT_TRUE(stub_wait_calls(2, kGuardMs));
    EXPECT_STREQ(stub_call(1).op, "get_document");
}

} // namespace
