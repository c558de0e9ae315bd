// The proxy's connections to its back ends: a dashboard service at an https address, its
// certificate checked against the trusted roots and its host name, and a client that goes away
// while its request waits, which cancels the request at the back end.
#include "RestBehindProxy.h"

#include "support/TestCertificates.h"

#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr int kGuardMs = 20000;

// A dashboard service over TLS on 127.0.0.1 with the given identity; it answers every request with
// one page and closes the connection.
class TlsDashboard
{
public:
    explicit TlsDashboard(const TestCertificates::Identity& identity)
    {
        m_ctx = SSL_CTX_new(TLS_server_method());
        BIO* cert = BIO_new_mem_buf(identity.certPem.constData(), identity.certPem.size());
        BIO* key = BIO_new_mem_buf(identity.keyPem.constData(), identity.keyPem.size());
        X509* x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
        EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(m_ctx, x509);
        SSL_CTX_use_PrivateKey(m_ctx, pkey);
        X509_free(x509);
        EVP_PKEY_free(pkey);
        BIO_free(cert);
        BIO_free(key);
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 16);
        socklen_t size = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &size);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (int fd; (fd = ::accept(m_listen, nullptr, nullptr)) >= 0;)
                serve(fd);
        });
    }
    ~TlsDashboard()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
        SSL_CTX_free(m_ctx);
    }
    uint16_t port() const { return m_port; }
    int served() const { return m_served; }

private:
    void serve(int fd)
    {
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            const std::string page = "<html>secure dashboard</html>";
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                                       "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
            SSL_write(ssl, answer.data(), int(answer.size()));
            SSL_shutdown(ssl);
            ++m_served;
        }
        SSL_free(ssl);
        ::close(fd);
    }

    SSL_CTX* m_ctx = nullptr;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_served{0};
};

struct CertificateCase
{
    const char* name;
    bool signedByTheTrustedRoot;
    const char* commonName;
    int status;
};

class ProxyHttpsDashboard : public ::testing::TestWithParam<CertificateCase>
{
protected:
    void SetUp() override
    {
        LogRecorder::instance().clear();
        ASSERT_TRUE(dir.isValid());
        // The process's trusted roots are the test root alone.
        const std::string roots = dir.filePath("roots.pem").toStdString();
        std::ofstream(roots) << root.certPem.toStdString();
        ::setenv("SSL_CERT_FILE", roots.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("SSL_CERT_FILE");
        LogRecorder::instance().clear();
    }
    QTemporaryDir dir;
    const TestCertificates::Identity root = TestCertificates::rsa("Proxy Test Root", nullptr, true);
};

TEST_P(ProxyHttpsDashboard, IsServedWhenItsCertificateIsTrustedForItsName)
{
    const CertificateCase& c = GetParam();
    const TestCertificates::Identity identity =
        TestCertificates::rsa(c.commonName, c.signedByTheTrustedRoot ? &root : nullptr, false);
    TlsDashboard dashboard(identity);
    RunningProxy proxy(R"("BindAddress":"127.0.0.1","DashboardURL":"https://localhost:)" +
                       std::to_string(dashboard.port()) + "\"");
    TcpClient client("127.0.0.1", proxy.port());
    client.send("GET /canvases/1 HTTP/1.1\r\nHost: proxy.test\r\nConnection: close\r\n\r\n");
    const std::string all = client.readToEnd();
    ASSERT_GE(all.size(), 12u) << "no answer at all";
    EXPECT_EQ(std::stoi(all.substr(9, 3)), c.status) << all;
    if (c.status == 200) {
        EXPECT_NE(all.find("<html>secure dashboard</html>"), std::string::npos) << all;
    } else {
        EXPECT_NE(all.find("{\"msg\":\"Proxy error\"}"), std::string::npos) << all;
        EXPECT_TRUE(LogRecorder::instance().contains("error", "[dashboardProxy] GET /canvases/1 failed: "));
    }
}

INSTANTIATE_TEST_SUITE_P(Certificates, ProxyHttpsDashboard,
                         ::testing::Values(CertificateCase{"Trusted", true, "localhost", 200},
                                           CertificateCase{"SelfSigned", false, "localhost", 502},
                                           CertificateCase{"ForAnotherName", true, "other.test", 502}),
                         [](const auto& info) { return std::string(info.param.name); });

using ProxyClientGone = RestBehindProxy;

// The stand-in back end never answers, so the request waits at the front end until the proxy
// cancels it by closing its connection there.
TEST_F(ProxyClientGone, CancelsTheRequestWaitingAtTheBackEnd)
{
    RunningProxy proxy(settings());
    TcpClient client("127.0.0.1", proxy.port());
    client.send("GET /api/v1/canvases HTTP/1.1\r\nHost: proxy.test\r\nPrivate-Token: t\r\n\r\n");
    ASSERT_TRUE(stub_wait_calls(1, kGuardMs));
    client.close();
    EXPECT_TRUE(LogRecorder::instance().waitFor(
        "debug", "[apiProxy] GET /api/v1/canvases abandoned: client disconnected ("));
    EXPECT_TRUE(stub_wait_log(" gone", kGuardMs)) << "the front end saw its request's connection end";
}

// A subscription answered so far ends at the back end as soon as its client leaves, without waiting
// for the next piece to find no one.
TEST_F(ProxyClientGone, EndsASubscriptionAtOnce)
{
    RunningProxy proxy(settings());
    TcpClient client("127.0.0.1", proxy.port());
    client.send("GET /api/v1/canvases/c1/notes?subscribe=true HTTP/1.1\r\nHost: proxy.test\r\nPrivate-Token: t\r\n\r\n");
    ASSERT_TRUE(stub_wait_calls(1, kGuardMs));
    HttpFrontendReceiveData(stub_call(0).requestId, "[1]");
    std::string seen;
    while (seen.find("[1]\n") == std::string::npos) {
        const std::string more = client.read(1);
        ASSERT_FALSE(more.empty()) << seen;
        seen += more;
    }
    client.close();
    EXPECT_TRUE(LogRecorder::instance().waitFor(
        "debug", "[apiProxy] GET /api/v1/canvases/c1/notes?subscribe=true abandoned: client disconnected ("));
    EXPECT_TRUE(stub_wait_log(" gone", kGuardMs));
}

} // namespace
