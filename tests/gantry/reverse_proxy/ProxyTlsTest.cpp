/*
 * Runs the proxy with certificate files from a scratch directory and checks what clients on its
 * one port get, with and without TLS. The tests write PEM files, pass their paths in a settings
 * fragment to a RunningProxy, connect plain or TLS clients and compare the bytes, certificate
 * names and log lines they see. The identities are shared by the whole process, while the
 * directory belongs to one test. The log recorder is shared too, so it is cleared before and after
 * each test. Reloads read the same paths again, so a test renews a certificate by overwriting its
 * files first.
 */
#include "ProxyFixture.h"
#include "TlsClient.h"

#include "support/TestCertificates.h"

#include <QByteArray>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The length is passed because the text ends in a NUL byte, which the constructor without a length
// would take as the terminator. Six letters and two bytes make the 8 that the tests read back.
const std::string kMagic = std::string("tolvik\x03\x00", 8);

// A root, an intermediate and a server certificate signed by the intermediate, minted once.
struct Identities
{
    // Members are initialized in the order they are declared, and each signer is passed by
    // address, so root must stay before intermediate, and intermediate before the two server
    // identities.
    TestCertificates::Identity root = TestCertificates::rsa("Proxy Test Root", nullptr, true);
    TestCertificates::Identity intermediate = TestCertificates::rsa("Proxy Test Intermediate", &root, true);
    TestCertificates::Identity server = TestCertificates::rsa("first.test", &intermediate, false);
    TestCertificates::Identity renewed = TestCertificates::rsa("renewed.test", &intermediate, false);
};

const Identities& identities()
{
    // Minted on the first call and kept until the process ends. Tests compare against the same
    // certificates that they wrote to disk, so they all have to go through this one instance.
    static const Identities ids;
    return ids;
}

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// The certificate PEM with its final line feed removed.
std::string withoutFinalNewline(const QByteArray& pem)
{
    std::string s = text(pem);
    // Strips carriage returns as well as line feeds, and as many as there are, so the result ends
    // exactly at the last dash of the END line. Empty input stays empty.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

class ProxyTls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogRecorder::instance().clear();
        // The process id keeps parallel runs apart, and the test name keeps the tests of one run
        // apart. The name of a parameterized test contains a slash, which makes this a nested
        // path, hence create_directories below.
        dir = fs::temp_directory_path() / ("proxy-tls-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        LogRecorder::instance().clear();
    }

    std::string write(const std::string& name, const std::string& content)
    {
        const fs::path p = dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed out. An existing file of the same name is truncated, which the
        // reload test uses to swap certificates under a running proxy.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

    // Gives the members of a JSON object without the braces. The text ends right after a closing
    // quote, so further settings can be appended if they start with a comma. The paths are
    // inserted as they are and must hold no quotes or backslashes.
    std::string tlsSettings(uint16_t syncPort, const std::string& cert, const std::string& chain,
                            const std::string& key) const
    {
        return R"("BindAddress":"127.0.0.1","SSLEnabled":true,"BreviaServerPort":)" + std::to_string(syncPort) +
            R"(,"SslCertFile":")" + cert + R"(","SslChainFile":")" + chain + R"(","SslKeyFile":")" + key + "\"";
    }

    // Files of the first server certificate with the intermediate as its chain.
    std::string standardSettings(uint16_t syncPort)
    {
        // The three file names are fixed, so a later write to "cert.pem" or "key.pem" replaces the
        // very file the proxy was configured with.
        return tlsSettings(syncPort, write("cert.pem", text(identities().server.certPem)),
                           write("chain.pem", text(identities().intermediate.certPem)),
                           write("key.pem", text(identities().server.keyPem)));
    }

    fs::path dir;
};

TEST_F(ProxyTls, SyncInsideTlsIsRelayedAndPlainSyncIsRefused)
{
    EchoServer sync;
    RunningProxy proxy(standardSettings(sync.port()));

    TcpClient plain("127.0.0.1", proxy.port());
    plain.send(kMagic);
    // The refusal ends in a NUL byte, added separately because a literal converted to a string
    // would lose it. readToEnd also needs the proxy to close the connection after its answer.
    EXPECT_EQ(plain.readToEnd(),
              std::string("Error:This Brevia Haven server doesn't support unencrypted TCP connections") + '\0');
    EXPECT_TRUE(LogRecorder::instance().contains("warning", "attempt to connect Brevia Server on unencrypted TCP"));

    TlsClient tls(proxy.port());
    ASSERT_TRUE(tls.connected());
    EXPECT_EQ(tls.serverName(), "first.test");
    // The server certificate and the intermediate; the root is not sent.
    EXPECT_EQ(tls.chainLength(), 2);
    // At 100008 bytes the payload does not fit one TLS record of at most 16384 bytes, so the relay
    // has to carry on over at least seven of them.
    const std::string payload = kMagic + std::string(100000, 's');
    tls.send(payload);
    EXPECT_EQ(tls.read(payload.size()), payload);
    ASSERT_TRUE(sync.waitForPeers(1));
    EXPECT_EQ(sync.peers().at(0).realIp, "127.0.0.1");
    EXPECT_EQ(proxy.stop(), 0);
}

struct ChainCase
{
    // Not only a label: the test compares it with "unreadableChain" to choose a path that does not
    // exist, so renaming that case changes what it tests.
    const char* name;
    std::function<std::string()> cert;
    std::function<std::string()> chain; // empty: no chain file named
    int expectedChain;
    bool warned;
};

class ProxyTlsChain : public ProxyTls, public ::testing::WithParamInterface<ChainCase>
{
};

TEST_P(ProxyTlsChain, ServesTheCertificateWithItsChain)
{
    const ChainCase& c = GetParam();
    const std::string chainFile = c.chain ? write("chain.pem", c.chain()) : std::string();
    // The test ends after the handshake, so nothing has to listen on the back end port 1. The name
    // is compared through std::string because comparing two char pointers would compare addresses.
    RunningProxy proxy(tlsSettings(1, write("cert.pem", c.cert()),
                                   c.name == std::string("unreadableChain") ? (dir / "missing.pem").string()
                                                                            : chainFile,
                                   write("key.pem", text(identities().server.keyPem))));
    TlsClient tls(proxy.port());
    ASSERT_TRUE(tls.connected());
    EXPECT_EQ(tls.chainLength(), c.expectedChain);
    // An empty chain path is not worth a warning, but a named file that can't be read is. In both
    // cases the proxy still starts and serves the certificate file: with "unreadableChain" the
    // client sees a chain of 1.
    EXPECT_EQ(LogRecorder::instance().contains("warning", "Can't read the SSL chain file"), c.warned);
    EXPECT_EQ(proxy.stop(), 0);
}

// The file contents are given as lambdas so that the certificates are minted when a case runs, not
// when the tests are registered. The first two cases leave out the line feed at the end of one
// file; joined to another PEM text as it is, its END line would run into the next BEGIN line.
INSTANTIATE_TEST_SUITE_P(
    Files, ProxyTlsChain,
    ::testing::Values(
        ChainCase{"certWithoutFinalNewline", [] { return withoutFinalNewline(identities().server.certPem); },
                  [] { return text(identities().intermediate.certPem); }, 2, false},
        ChainCase{"chainWithoutFinalNewline", [] { return text(identities().server.certPem); },
                  [] { return withoutFinalNewline(identities().intermediate.certPem); }, 2, false},
        ChainCase{"wholeChainInTheCertificateFile",
                  [] { return text(identities().server.certPem) + text(identities().intermediate.certPem); }, nullptr,
                  2, false},
        ChainCase{"unreadableChain", [] { return text(identities().server.certPem); }, nullptr, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyTls, ReloadServesRenewedCertificatesToNewClientsOnlyAndKeepsThemOnABrokenKey)
{
    EchoServer sync;
    RunningProxy proxy(standardSettings(sync.port()));
    TlsClient before(proxy.port());
    ASSERT_TRUE(before.connected());
    // A full round trip before the files change makes sure this connection is already relayed to
    // the back end under the old certificate.
    before.send(kMagic);
    EXPECT_EQ(before.read(8), kMagic);

    // Certificate and key are both replaced before the reload, because the pair has to match when
    // it is read. The chain file can stay, as the intermediate signed both server certificates.
    write("cert.pem", text(identities().renewed.certPem));
    write("key.pem", text(identities().renewed.keyPem));
    EXPECT_EQ(ReloadReverseProxyTLSConfig(), 1);
    EXPECT_TRUE(LogRecorder::instance().contains("info", "Reloaded TLS config"));
    TlsClient after(proxy.port());
    ASSERT_TRUE(after.connected());
    EXPECT_EQ(after.serverName(), "renewed.test");
    // The connection made before goes on.
    before.send("still here");
    EXPECT_EQ(before.read(10), "still here");
    EXPECT_EQ(before.serverName(), "first.test");

    write("key.pem", text(identities().server.keyPem)); // no longer the certificate's key
    // The certificate on disk is now the renewed one with the first one's key. The reload reports
    // 0, and the new client below still gets "renewed.test", so a failed reload leaves the last
    // working pair in use.
    EXPECT_EQ(ReloadReverseProxyTLSConfig(), 0);
    EXPECT_TRUE(LogRecorder::instance().contains("error", "Failed to load SSL certificates: "));
    TlsClient later(proxy.port());
    ASSERT_TRUE(later.connected());
    EXPECT_EQ(later.serverName(), "renewed.test");
    EXPECT_EQ(proxy.stop(), 0);
}

TEST_F(ProxyTls, ReloadsUnderLoadDropNoConnection)
{
    EchoServer sync;
    RunningProxy proxy(standardSettings(sync.port()));
    std::atomic<bool> reloading{true};
    std::atomic<int> reloads{0};
    // Reloads without a pause for as long as the clients run. The files do not change, so each
    // reload should succeed, and only those that do are counted.
    std::thread reloader([&] {
        while (reloading) {
            if (ReloadReverseProxyTLSConfig() == 1)
                ++reloads;
        }
    });
    std::vector<std::thread> clients;
    std::atomic<int> complete{0};
    // Each client makes 4 connections and echoes 32 chunks of 16 KiB on each, 2 MiB per client.
    // The index is captured by value, as the loop variable moves on; it picks a letter from 'a' to
    // 'h', so bytes from another client's stream would show up as a mismatch.
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&, i] {
            for (int round = 0; round < 4; ++round) {
                TlsClient tls(proxy.port());
                if (!tls.connected())
                    return;
                tls.send(kMagic);
                if (tls.read(8) != kMagic)
                    return;
                const std::string chunk(16384, char('a' + i));
                for (int k = 0; k < 32; ++k) {
                    tls.send(chunk);
                    if (tls.read(chunk.size()) != chunk)
                        return;
                }
            }
            // Reached only when all four rounds went through. A failure returns early instead, so
            // a single dropped connection leaves the total below 8.
            ++complete;
        });
    for (auto& t : clients)
        t.join();
    // Cleared only after the clients have finished, so that reloads go on during all of their
    // traffic. The reloader is joined before the proxy stops, so no reload meets a stopped proxy.
    reloading = false;
    reloader.join();
    EXPECT_EQ(complete.load(), 8);
    EXPECT_GT(reloads.load(), 0);
    EXPECT_EQ(proxy.stop(), 0);
}

struct RefusedClientCase
{
    const char* name;
    TlsClient::Options options;
};

class ProxyTlsRefusedClients : public ProxyTls, public ::testing::WithParamInterface<RefusedClientCase>
{
};

TEST_P(ProxyTlsRefusedClients, HandshakeFailsAndIsLogged)
{
    RunningProxy proxy(standardSettings(1));
    TlsClient tls(proxy.port(), GetParam().options);
    EXPECT_FALSE(tls.connected());
    // Waits for the line, since the proxy logs on its own side and may do so after the client has
    // seen the failure. The two spaces after "to" are part of the logged text.
    EXPECT_TRUE(LogRecorder::instance().waitFor("error", "Failed to  read 8 bytes of 127.0.0.1:"));
    EXPECT_EQ(proxy.stop(), 0);
}

// The server key is RSA, so a TLS 1.2 client that offers only ECDSA suites shares none with it.
// The second client offers X25519 as its only group, which the proxy is expected to refuse.
INSTANTIATE_TEST_SUITE_P(
    Clients, ProxyTlsRefusedClients,
    ::testing::Values(RefusedClientCase{"ecdsaSuitesOnly",
                                        {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384",
                                         nullptr}},
                      RefusedClientCase{"x25519Only", {TLS1_2_VERSION, nullptr, "X25519"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Sends one request and returns the head and body of the answer. The head is read byte by byte so
// that nothing after the blank line is consumed, which lets the next exchange on the same
// connection start at its own status line. If the peer closes early, the part received so far is
// returned.
std::string plainExchange(TcpClient& client, const std::string& request)
{
    client.send(request);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client.read(1);
        if (more.empty())
            break;
        head += more;
    }
    // The field name with its colon and space is 16 characters long, and stoul stops at the
    // carriage return after the digits.
    const size_t cl = head.find("Content-Length: ");
    if (cl != std::string::npos)
        head += client.read(std::stoul(head.substr(cl + 16)));
    return head;
}

TEST_F(ProxyTls, PlainHttpIsRedirectedToHttpsWhileRequestsInsideTlsAreServed)
{
    RunningProxy proxy(standardSettings(1));
    TcpClient plain("127.0.0.1", proxy.port());
    // Two requests on one kept-alive plain connection are both redirected to the address they came to.
    for (int i = 0; i < 2; ++i) {
        const std::string a = plainExchange(plain, "GET /x?y=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                       std::to_string(proxy.port()) + "\r\n\r\n");
        EXPECT_EQ(a.substr(0, 12), "HTTP/1.1 308") << a;
        EXPECT_NE(a.find("Location: https://127.0.0.1:0/x?y=1\r\n"), std::string::npos) << a;
    }
    // Without a Host that names this server and without RedirectHost: 400.
    TcpClient hostless("127.0.0.1", proxy.port());
    const std::string refused = plainExchange(hostless, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 400") << refused;
    EXPECT_NE(refused.find("HTTP connection is not supported, use HTTPS"), std::string::npos);
    // A new RedirectHost takes effect at once.
    UpdateReverseProxySettings(R"({"RedirectHost":"redirect.test"})");
    // Sent on the connection that was just refused, which shows two things: the 400 keeps it open,
    // and changed settings reach connections that already exist.
    const std::string redirected = plainExchange(hostless, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_NE(redirected.find("Location: https://redirect.test:0/x\r\n"), std::string::npos) << redirected;

    // Inside TLS the request goes on to the REST front end (down here: 502).
    TlsClient tls(proxy.port());
    ASSERT_TRUE(tls.connected());
    tls.send("GET /api/v1/server-info HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(tls.read(12), "HTTP/1.1 502");
    EXPECT_EQ(proxy.stop(), 0);
}

// The client chooses Origin, the request-target and Host; a cached 308 built from them would send
// later visitors to another site. Only the server's own names are written.
TEST_F(ProxyTls, TheRedirectGoesToTheServersOwnNameNeverToOneTheClientChose)
{
    const struct
    {
        const char* settings;
        const char* request;
        const char* location; // empty: 400
    } cases[] = {
        {"", "GET /x HTTP/1.1\r\nHost: h\r\nOrigin: http://evil.example:80\r\n\r\n", ""},
        {"", "GET http://evil.example/x HTTP/1.1\r\nHost: evil.example\r\n\r\n", ""},
        {"", "GET /x HTTP/1.1\r\nHost: 127.0.0.1:1\r\nOrigin: http://evil.example:80\r\n\r\n", "https://127.0.0.1:0/x"},
        {"", "GET http://evil.example/p?q HTTP/1.1\r\nHost: localhost\r\n\r\n", "https://localhost:0/p?q"},
        {R"(,"ExternalURL":"https://brevia.example:8443/base")",
         "GET /x HTTP/1.1\r\nHost: evil.example\r\nOrigin: http://evil.example:80\r\n\r\n", "https://brevia.example:0/x"},
        {R"(,"ExternalURL":"https://brevia.example","RedirectHost":"redirect.test")",
         "GET http://evil.example/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "https://redirect.test:0/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        RunningProxy proxy(standardSettings(1) + c.settings);
        TcpClient plain("127.0.0.1", proxy.port());
        const std::string a = plainExchange(plain, c.request);
        if (*c.location) {
            EXPECT_EQ(a.substr(0, 12), "HTTP/1.1 308") << a;
            EXPECT_NE(a.find(std::string("Location: ") + c.location + "\r\n"), std::string::npos) << a;
        } else {
            EXPECT_EQ(a.substr(0, 12), "HTTP/1.1 400") << a;
            // The refusal must not repeat any of the names from the request either.
            EXPECT_EQ(a.find("evil"), std::string::npos) << a;
        }
        EXPECT_EQ(proxy.stop(), 0);
    }
}

} // namespace
