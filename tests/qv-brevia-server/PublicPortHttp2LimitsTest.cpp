// The program's public port against cleartext HTTP/2 clients that hold it without taking anything:
// connections that say nothing after the upgrade or the preface are closed by the client limits, a
// header block that never ends and settings never acknowledged are sent away, and streams whose
// window stays closed hold neither descriptors nor answers beyond the budget, are reset after the
// limit, and give their memory back. A normal HTTP/2 client meanwhile gets its files and answers.
#include "StoreFixture.h"

#include "support/H2Frames.h"
#include "support/HttpTestClient.h"
#include "support/LoopbackSocket.h"
#include "support/ProcessFigures.h"
#include "support/SanitizedBuild.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <nghttp2/nghttp2.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using ProgramTest::Store;
using TestSupport::connectWithin;
using TestSupport::openDescriptors;
using TestSupport::sendAll;
using TestSupport::statusKb;

constexpr size_t kBigFile = 8u << 20;

// The file's bytes: a pattern that shows a piece out of place.
QByteArray bigFile()
{
    QByteArray bytes(int(kBigFile), '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + i % 23);
    return bytes;
}

// Reads frames until the server ends the connection; the error code of its GOAWAY, or -1 without one.
long goawayBeforeTheEnd(int fd)
{
    long code = -1;
    for (H2Frames::Frame f; (f = H2Frames::readFrame(fd)).type != -1;)
        if (f.type == NGHTTP2_GOAWAY)
            code = long(f.errorCode());
    return code;
}

// curl as a user runs it: the HTTP version, the status and the size of what came, after any failure.
std::string curl(quint16 port, const std::string& path, const char* version)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("curl"),
                  {QStringLiteral("-sS"), QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("--max-time"),
                   QStringLiteral("60"), QString::fromLatin1(version), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                   QStringLiteral("-w"), QStringLiteral("%{http_version} %{http_code} %{size_download}"),
                   QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromStdString(path))});
    if (!process.waitForFinished(90000))
        return "(curl did not finish)";
    return process.readAllStandardOutput().toStdString();
}

// GET of the path over an upgraded connection that opens its windows as a client does: the answer's
// status and body, or an empty status when it did not come whole.
std::pair<std::string, std::string> getOverHttp2(quint16 port, const std::string& path)
{
    const int fd = connectWithin(port, {10, 0}, {10, 0});
    std::pair<std::string, std::string> answer;
    if (fd < 0)
        return answer;
    const std::string open("\0\x80\0\0", 4); // a window of 8 MiB more, for the connection and stream 1
    bool ok = H2Frames::upgrade(fd, path, "", "") &&
        sendAll(fd, H2Frames::frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "") +
                        H2Frames::frame(NGHTTP2_WINDOW_UPDATE, 0, 0, open) +
                        H2Frames::frame(NGHTTP2_WINDOW_UPDATE, 0, 1, open));
    std::string status;
    for (H2Frames::Frame f; ok && (f = H2Frames::readFrame(fd)).type != -1;) {
        if (f.stream != 1)
            continue;
        // ":status" 200 is entry 8 of the static table.
        if (f.type == NGHTTP2_HEADERS && !f.payload.empty())
            status = f.payload[0] == '\x88' ? "200" : "other";
        if (f.type == NGHTTP2_DATA)
            answer.second += f.payload;
        if (f.type == NGHTTP2_RST_STREAM)
            break;
        if ((f.type == NGHTTP2_DATA || f.type == NGHTTP2_HEADERS) && (f.flags & NGHTTP2_FLAG_END_STREAM)) {
            answer.first = status;
            break;
        }
    }
    ::close(fd);
    return answer;
}

class ProgramHttp2Limits : public ProgramTest::StoreFixture {
protected:
    // The program with its proxy on the public port, the web client's files (with an 8 MiB one)
    // beside it, and the client limits given.
    std::unique_ptr<ProgramTest::RunningProgram> startWithLimits(int header, int keepAlive, int body)
    {
        const QString web = m_data.file(QStringLiteral("web"));
        EXPECT_TRUE(ProgramTest::DataFolder::writeFile(web + QStringLiteral("/index.html"), "<html>web</html>"));
        EXPECT_TRUE(ProgramTest::DataFolder::writeFile(web + QStringLiteral("/big.bin"), bigFile()));
        Korrin::Settings s = proxySettings();
        s.setValue(QStringLiteral("reverse-proxy/web-client-path"), web);
        s.setValue(QStringLiteral("reverse-proxy/session-secret"), QStringLiteral("http2-limits-test"));
        s.setValue(QStringLiteral("reverse-proxy/client-header-timeout"), header);
        s.setValue(QStringLiteral("reverse-proxy/client-keepalive-timeout"), keepAlive);
        s.setValue(QStringLiteral("reverse-proxy/client-body-timeout"), body);
        EXPECT_TRUE(m_data.writeConfig(s));
        auto program = std::make_unique<ProgramTest::RunningProgram>(
            QStringList{QStringLiteral("--server-config"), m_data.configPath()}, ProgramTest::baseEnvironment(),
            m_data.logFolder());
        EXPECT_TRUE(program->waitForLog(QStringLiteral("reverse proxy started (server ready)")))
            << ProgramTest::logFiles(m_data.logFolder()).toStdString();
        // The REST front end behind the proxy opens its port on its own thread, after the server is ready.
        EXPECT_TRUE(TestSupport::waitFor(
            [this] { return TestSupport::HttpTestClient(m_port).get("/api/v1/server-info").status == 200; },
            std::chrono::seconds(60)));
        return program;
    }

    // A connection upgraded to HTTP/2 (the public port takes no preface straight away) with a GET of
    // the target, which sends its settings; -1 when it could not.
    int openHttp2(const std::string& target, const std::string& settingsText = "", const std::string& settings = "")
    {
        const int fd = connectWithin(m_port, {10, 0}, {10, 0});
        if (fd < 0)
            return -1;
        if (!H2Frames::upgrade(fd, target, settingsText, settings)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    bool wholeSince(long pid, long before, long slack)
    {
        return TestSupport::waitFor([&] { return openDescriptors(pid) <= before + slack; }, std::chrono::seconds(60));
    }
};

// 200 upgraded connections acknowledge the program's
// settings and then say nothing: the quiet limit of a connection without a request closes them all,
// with their descriptors, and a second client is answered meanwhile.
TEST_P(ProgramHttp2Limits, QuietHttp2ConnectionsAreClosedByTheIdleLimit)
{
    auto program = startWithLimits(60, 1, 60);
    const long before = openDescriptors(program->pid());
    std::vector<int> quiet;
    for (int i = 0; i < 200; ++i) {
        const int fd = openHttp2("/index.html");
        ASSERT_GE(fd, 0) << "connection " << i;
        ASSERT_TRUE(sendAll(fd, H2Frames::frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "")));
        quiet.push_back(fd);
    }
    TestSupport::HttpTestClient second(m_port);
    EXPECT_EQ(second.get("/api/v1/server-info").status, 200);
    int closedWithNoError = 0;
    for (const int fd : quiet) {
        closedWithNoError += goawayBeforeTheEnd(fd) == NGHTTP2_NO_ERROR;
        ::close(fd);
    }
    EXPECT_EQ(closedWithNoError, 200) << "connections sent away as idle";
    EXPECT_TRUE(wholeSince(program->pid(), before, 16))
        << before << " descriptors before, " << openDescriptors(program->pid()) << " after";
}

struct UnfinishedCase
{
    const char* name;
    bool acknowledges;        // the program's settings
    bool opensBlock;          // then sends a HEADERS frame whose block never ends
    uint32_t goaway;          // the code of the program's GOAWAY
};

// A header block that does not complete, and settings never acknowledged, are sent away after the
// head's limit, however long a quiet connection may stay.
TEST_P(ProgramHttp2Limits, AnUnfinishedHeadIsSentAwayAfterTheHeadLimit)
{
    auto program = startWithLimits(1, 600, 600);
    // A whole HEADERS frame whose block goes on in CONTINUATION frames that never come.
    const std::string openBlock = H2Frames::frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM, 3,
                                                  H2Frames::getBlock("/api/v1/server-info"));
    for (const UnfinishedCase& c :
         {UnfinishedCase{"settings never acknowledged", false, false, NGHTTP2_SETTINGS_TIMEOUT},
          UnfinishedCase{"header block without its end", true, true, NGHTTP2_PROTOCOL_ERROR}}) {
        SCOPED_TRACE(c.name);
        const int fd = openHttp2("/api/v1/server-info");
        ASSERT_GE(fd, 0);
        if (c.acknowledges) {
            ASSERT_TRUE(sendAll(fd, H2Frames::frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "")));
        }
        if (c.opensBlock) {
            ASSERT_TRUE(sendAll(fd, openBlock));
        }
        EXPECT_EQ(goawayBeforeTheEnd(fd), long(c.goaway));
        ::close(fd);
    }
}

// 16 connections whose window is closed ask for an 8 MiB dashboard file 250 times each: every
// stream gets its head, but the waiting answers hold no descriptor each and no answer bytes, and a
// normal HTTP/2 client still gets the file and the API's answer. After the stall limit each stream
// is reset, and once the connections close the program's memory comes back.
TEST_P(ProgramHttp2Limits, StreamsWithAClosedWindowAreBoundedAndResetAfterTheStallLimit)
{
    constexpr int kConnections = 16;
    constexpr int kStreams = 250;
    auto program = startWithLimits(60, 60, 5);
    const long pid = program->pid();
    const long descriptorsBefore = openDescriptors(pid);
    const long rssBefore = statusKb(pid, "VmRSS");
    const std::string zeroWindow("\0\x04\0\0\0\0", 6);
    std::vector<int> clients;
    // The upgrade's GET is the first of a connection's 250 streams.
    for (int i = 0; i < kConnections; ++i) {
        const int fd = openHttp2("/big.bin", "AAQAAAAA", zeroWindow);
        ASSERT_GE(fd, 0);
        std::string out = H2Frames::frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "");
        for (int s = 0; s + 1 < kStreams; ++s)
            out += H2Frames::frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM | NGHTTP2_FLAG_END_HEADERS,
                                   uint32_t(3 + 2 * s), H2Frames::getBlock("/big.bin"));
        ASSERT_TRUE(sendAll(fd, out));
        clients.push_back(fd);
    }
    // Every stream's answer has begun: its head has come.
    std::map<int, int> heads;
    for (const int fd : clients) {
        while (heads[fd] < kStreams) {
            const H2Frames::Frame f = H2Frames::readFrame(fd);
            ASSERT_NE(f.type, -1) << heads[fd] << " heads came";
            heads[fd] += f.type == NGHTTP2_HEADERS;
        }
    }
    // A file is open only while its head is written.
    EXPECT_TRUE(wholeSince(pid, descriptorsBefore, kConnections + 32))
        << descriptorsBefore << " descriptors before " << kConnections * kStreams << " streams waited, "
        << openDescriptors(pid) << " while they wait";
    const long rssHeldMiB = (statusKb(pid, "VmRSS") - rssBefore) / 1024;
    // A sanitizer's own allocator and shadow memory make every allocation larger and keep freed memory.
    constexpr bool kSanitized = TestSupport::kAddressSanitizer || TestSupport::kThreadSanitizer;
    EXPECT_LE(rssHeldMiB, kSanitized ? 512 : 128) << "MiB of resident memory more while " << kConnections * kStreams << " streams wait";

    // curl 7.88 cannot take more than 32 KiB with its upgrade's answer: the large file comes to a
    // client of frames.
    const auto [status, body] = getOverHttp2(m_port, "/big.bin");
    EXPECT_EQ(status, "200");
    EXPECT_TRUE(body == bigFile().toStdString()) << body.size() << " bytes of the file came";
    EXPECT_EQ(curl(m_port, "/", "--http2"), "2 200 16");
    EXPECT_EQ(curl(m_port, "/api/v1/server-info", "--http2").substr(0, 6), "2 200 ");

    // The window stays closed past the limit: each stream is reset.
    for (const int fd : clients) {
        int resets = 0;
        while (resets < kStreams) {
            const H2Frames::Frame f = H2Frames::readFrame(fd);
            ASSERT_NE(f.type, -1) << resets << " streams reset";
            resets += f.type == NGHTTP2_RST_STREAM;
        }
        ::close(fd);
    }
    EXPECT_TRUE(wholeSince(pid, descriptorsBefore, 16))
        << descriptorsBefore << " descriptors before, " << openDescriptors(pid) << " after";
    if (kSanitized)
        return; // the sanitizer's allocator holds freed memory back on purpose
    EXPECT_TRUE(TestSupport::waitFor([&] { return statusKb(pid, "VmRSS") - rssBefore < 32 * 1024; },
                                     std::chrono::seconds(30)))
        << (statusKb(pid, "VmRSS") - rssBefore) / 1024 << " MiB of resident memory more after the connections closed";
}

// Logins on 5 streams of each of 4 connections send their bodies a byte every quarter of a second,
// far within the pause allowed between two reads of a body: they fall behind the minimum rate once the
// body limit has passed, and each stream is reset, while a normal client is answered meanwhile.
TEST_P(ProgramHttp2Limits, StreamBodiesThatTrickleAreResetThoughEachByteComesInTime)
{
    constexpr int kConnections = 4;
    constexpr uint32_t kStreams = 5;
    auto program = startWithLimits(60, 60, 1);
    // :method POST and :scheme http are static entries 3 and 6.
    const std::string post = "\x83\x86" + H2Frames::literal(":path", "/auth/login") +
        H2Frames::literal(":authority", "proxy.test") + H2Frames::literal("content-type", "application/json") +
        H2Frames::literal("content-length", "10000");
    std::vector<int> clients;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = openHttp2("/api/v1/server-info");
        ASSERT_GE(fd, 0);
        std::string out = H2Frames::frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "");
        for (uint32_t s = 0; s < kStreams; ++s)
            out += H2Frames::frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 3 + 2 * s, post);
        ASSERT_TRUE(sendAll(fd, out));
        clients.push_back(fd);
    }
    // The streams of each connection that were reset; the others go on getting a byte.
    std::vector<std::set<uint32_t>> reset(clients.size());
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (size_t c = 0; c < clients.size(); ++c)
                for (uint32_t s = 0; s < kStreams; ++s) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!reset[c].count(3 + 2 * s))
                        ::send(clients[c], H2Frames::frame(NGHTTP2_DATA, 0, 3 + 2 * s, " ").data(), 10, MSG_NOSIGNAL);
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (size_t c = 0; c < clients.size(); ++c) {
        for (size_t seen = 0; seen < kStreams;) {
            const H2Frames::Frame f = H2Frames::readFrame(clients[c]);
            if (f.type == -1)
                break;
            if (f.type != NGHTTP2_RST_STREAM || f.stream < 3)
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            seen = (reset[c].insert(f.stream), reset[c].size());
        }
        EXPECT_EQ(reset[c].size(), kStreams) << "streams reset on connection " << c;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(curl(m_port, "/api/v1/server-info", "--http2").substr(0, 6), "2 200 ");
    stop = true;
    trickle.join();
    for (const int fd : clients)
        ::close(fd);
    EXPECT_LT(seconds, 30) << "until every stream was reset";
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramHttp2Limits, ::testing::Values(Store::Json), ProgramTest::storeName);

} // namespace
