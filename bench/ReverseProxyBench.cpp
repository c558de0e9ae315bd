// The reverse proxy against direct loopback, side by side in the same minute: sync relay throughput
// over 1 GB, the round trip that the relay adds, REST GETs through the proxy and direct, and TLS
// handshakes per second with an ECDSA P-256 certificate. Prints one line per figure.
#include "AllowedCpus.h"

#include "interop/gantry.h"
#include "restapi_frontend/HttpFrontend.h"
#include "reverse_proxy/ReverseProxy.h"
#include "support/LoopbackSocket.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TestSupport::connectTo;
using TestSupport::sendAll;
using TestSupport::readExactly;

using Clock = std::chrono::steady_clock;

const FxClientLoggerIntf kQuiet{[](const char*) {}, [](const char*) {}, [](const char*) {}, [](const char*) {}};

// A loopback server that either counts and drops every byte (sink) or echoes it.
class LoopbackServer
{
public:
    explicit LoopbackServer(bool echo) : m_echo(echo)
    {
        m_fd = TestSupport::listenOnLoopback(port);
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    return;
                const int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::thread([this, c] {
                    std::vector<char> buffer(256 * 1024);
                    for (;;) {
                        const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
                        if (n <= 0)
                            break;
                        received += uint64_t(n);
                        if (m_echo && !sendAll(c, buffer.data(), size_t(n)))
                            break;
                    }
                    ::close(c);
                }).detach();
            }
        });
    }
    ~LoopbackServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    uint16_t port = 0;
    std::atomic<uint64_t> received{0};

private:
    bool m_echo;
    int m_fd = -1;
    std::thread m_thread;
};

// The process's CPU time and context switches: what a figure cost beside how long it took, which a loaded
// machine stretches.
struct Cost
{
    double cpuSeconds = 0;
    long switches = 0;

    static Cost now()
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
    }
    Cost operator-(const Cost& before) const { return {cpuSeconds - before.cpuSeconds, switches - before.switches}; }
};

double throughputMiBs(uint16_t port, LoopbackServer& sink, uint64_t total)
{
    const uint64_t before = sink.received.load();
    const int fd = connectTo(port);
    std::vector<char> block(256 * 1024, 'x');
    std::memcpy(block.data(), "tolvik\x03\x00", 8);
    const auto start = Clock::now();
    for (uint64_t sent = 0; sent < total; sent += block.size())
        sendAll(fd, block.data(), block.size());
    while (sink.received.load() - before < total)
        std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return double(total) / (1024.0 * 1024.0) / seconds;
}

double roundTripP99Us(uint16_t port, int rounds)
{
    const int fd = connectTo(port);
    char message[64] = "tolvik\x03\x00";
    readExactly(fd, message, 0);
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        sendAll(fd, message, sizeof message);
        readExactly(fd, message, sizeof message);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    std::sort(us.begin(), us.end());
    return us[size_t(us.size() * 0.99)];
}

void answerAtOnce(void*, int requestId)
{
    HttpFrontendReceiveData(requestId, "{\"api\":\"v1\"}");
}

// GETs on one kept-alive connection at a fixed rate; the p99 of their latency in microseconds.
double restP99Us(uint16_t port, int requests, int perSecond)
{
    const int fd = connectTo(port);
    const std::string request = "GET /api/v1/server-info HTTP/1.1\r\nHost: bench\r\n\r\n";
    std::vector<double> us;
    std::string buffer;
    char chunk[4096];
    const auto interval = std::chrono::nanoseconds(1000000000 / perSecond);
    auto next = Clock::now();
    for (int i = 0; i < requests; ++i) {
        std::this_thread::sleep_until(next);
        next += interval;
        const auto start = Clock::now();
        sendAll(fd, request.data(), request.size());
        for (;;) {
            const size_t end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t cl = buffer.find("Content-Length: ");
                const size_t length = std::stoul(buffer.substr(cl + 16));
                if (buffer.size() >= end + 4 + length) {
                    buffer.erase(0, end + 4 + length);
                    break;
                }
            }
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                std::fprintf(stderr, "REST connection closed\n");
                std::exit(1);
            }
            buffer.append(chunk, size_t(n));
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    std::sort(us.begin(), us.end());
    return us[size_t(us.size() * 0.99)];
}

// An ECDSA P-256 key with a self-signed certificate, written as PEM files.
void mintEcdsa(const std::string& certFile, const std::string& keyFile)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, key, EVP_sha256());
    FILE* c = std::fopen(certFile.c_str(), "w");
    PEM_write_X509(c, x);
    std::fclose(c);
    FILE* k = std::fopen(keyFile.c_str(), "w");
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    X509_free(x);
    EVP_PKEY_free(key);
}

// groups: the key-exchange groups the clients offer, their first one with a key share; null for
// OpenSSL's default (an X25519 share, which the proxy answers with a retry for its own choice).
double handshakesPerSecond(uint16_t port, int threads, std::chrono::seconds window, const char* groups)
{
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    const auto end = Clock::now() + window;
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t)
        clients.emplace_back([&] {
            SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
            SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
            if (groups)
                SSL_CTX_set1_groups_list(ctx, groups);
            while (Clock::now() < end) {
                const int fd = connectTo(port);
                SSL* ssl = SSL_new(ctx);
                SSL_set_fd(ssl, fd);
                if (SSL_connect(ssl) == 1) {
                    ++done;
                    SSL_write(ssl, "tolvik\x03\x00", 8);
                } else {
                    failed = true;
                }
                SSL_free(ssl);
                ::close(fd);
            }
            SSL_CTX_free(ctx);
        });
    for (auto& c : clients)
        c.join();
    if (failed)
        std::fprintf(stderr, "some handshakes failed\n");
    return done.load() / double(window.count());
}

using Bench::allowedCpus;

std::string cpuText(const std::vector<int>& cpus)
{
    std::string text;
    for (int cpu : cpus)
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}

std::thread startProxy(const std::string& settings, uint16_t& port)
{
    std::thread proxy([settings] { StartReverseProxy(const_cast<FxClientLoggerIntf*>(&kQuiet), settings.c_str()); });
    port = Gantry::ReverseProxy::instance().waitForPublicPort(std::chrono::seconds(20)).value_or(0);
    return proxy;
}

void stopProxy(std::thread& proxy)
{
    StopReverseProxy();
    proxy.join();
}

// With no arguments every figure is measured; otherwise only the named ones.
bool wanted(int argc, char** argv, const char* name)
{
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

} // namespace

// Usage: ReverseProxyBench [relay] [roundtrip] [rest] [tls]
int main(int argc, char** argv)
{
    std::printf("load average at start: %s\n", Bench::loadAverage().c_str());
    constexpr uint64_t kTotal = 1ull << 30;
    if (wanted(argc, argv, "relay")) {
        LoopbackServer sink(false);
        uint16_t port = 0;
        std::thread proxy = startProxy(R"({"Port":0,"BindAddress":"127.0.0.1","BreviaServerPort":)" +
                                           std::to_string(sink.port) + "}",
                                       port);
        const Cost start = Cost::now();
        const double direct = throughputMiBs(sink.port, sink, kTotal);
        const Cost between = Cost::now();
        const double relayed = throughputMiBs(port, sink, kTotal);
        const Cost directCost = between - start, relayedCost = Cost::now() - between;
        std::printf("sync relay 1 GiB: direct %.0f MiB/s, through the proxy %.0f MiB/s, ratio %.1f %%\n", direct,
                    relayed, 100.0 * relayed / direct);
        std::printf("  CPU for the GiB: direct %.2f s, through the proxy %.2f s; context switches %ld and %ld\n",
                    directCost.cpuSeconds, relayedCost.cpuSeconds, directCost.switches, relayedCost.switches);
        stopProxy(proxy);
    }
    if (wanted(argc, argv, "roundtrip")) {
        LoopbackServer echo(true);
        uint16_t port = 0;
        std::thread proxy = startProxy(R"({"Port":0,"BindAddress":"127.0.0.1","BreviaServerPort":)" +
                                           std::to_string(echo.port) + "}",
                                       port);
        const Cost start = Cost::now();
        const double direct = roundTripP99Us(echo.port, 20000);
        const Cost between = Cost::now();
        const double relayed = roundTripP99Us(port, 20000);
        const Cost directCost = between - start, relayedCost = Cost::now() - between;
        std::printf("round trip p99 (64 bytes, 20000 rounds): direct %.1f us, through the proxy %.1f us, added %.1f us\n",
                    direct, relayed, relayed - direct);
        std::printf("  per round trip: CPU direct %.1f us, through the proxy %.1f us; context switches %.2f and %.2f\n",
                    directCost.cpuSeconds / 20000 * 1e6, relayedCost.cpuSeconds / 20000 * 1e6,
                    double(directCost.switches) / 20000, double(relayedCost.switches) / 20000);
        stopProxy(proxy);
    }
    if (wanted(argc, argv, "rest")) {
        static FxCallowayIntf table{};
        table.get_server_info = answerAtOnce;
        std::thread frontend([] {
            StartHttpFrontend(const_cast<FxClientLoggerIntf*>(&kQuiet), &table, R"({"BindAddress":"127.0.0.1","Port":0})");
        });
        const uint16_t rest = Gantry::HttpFrontend::waitForListening();
        uint16_t port = 0;
        std::thread proxy = startProxy(R"({"Port":0,"BindAddress":"127.0.0.1","RestapiPort":)" + std::to_string(rest) +
                                           "}",
                                       port);
        const double direct = restP99Us(rest, 6000, 2000);
        const double proxied = restP99Us(port, 6000, 2000);
        std::printf("REST GET at 2000/s, p99: direct %.0f us, through the proxy %.0f us, added %.0f us\n", direct,
                    proxied, proxied - direct);
        stopProxy(proxy);
        StopHttpFrontend();
        frontend.join();
    }
    if (wanted(argc, argv, "tls")) {
        const std::string cert = "/tmp/reverse-proxy-bench-cert-" + std::to_string(::getpid()) + ".pem";
        const std::string key = "/tmp/reverse-proxy-bench-key-" + std::to_string(::getpid()) + ".pem";
        mintEcdsa(cert, key);
        // With four cores or more, and when the proxy's threads start here (this figure measured
        // alone), the proxy runs on the first two and the clients and the sink on the others.
        const std::vector<int> cpus = allowedCpus();
        const bool split = cpus.size() >= 4;
        const std::vector<int> proxyCpus(cpus.begin(), cpus.begin() + (split ? 2 : long(cpus.size())));
        const std::vector<int> clientCpus(cpus.begin() + (split ? 2 : 0), cpus.end());
        Bench::pinTo(clientCpus);
        LoopbackServer sink(false);
        Bench::pinTo(proxyCpus);
        uint16_t port = 0;
        std::thread proxy = startProxy(R"({"Port":0,"BindAddress":"127.0.0.1","SSLEnabled":true,"SslCertFile":")" + cert +
                                           R"(","SslKeyFile":")" + key + R"(","BreviaServerPort":)" +
                                           std::to_string(sink.port) + "}",
                                       port);
        Bench::pinTo(clientCpus);
        const int threads = int(std::max<size_t>(2, clientCpus.size()));
        std::printf("TLS handshakes: proxy on cores %s, %d client threads on cores %s\n", cpuText(proxyCpus).c_str(),
                    threads, cpuText(clientCpus).c_str());
        const double retried = handshakesPerSecond(port, threads, std::chrono::seconds(5), nullptr);
        std::printf("TLS 1.3 handshakes (ECDSA P-256 certificate), clients with OpenSSL's default groups (X25519 "
                    "share, retried to P-521): %.0f per second\n",
                    retried);
        const double p256 = handshakesPerSecond(port, threads, std::chrono::seconds(5), "P-256");
        std::printf("TLS 1.3 handshakes (ECDSA P-256 certificate), clients offering P-256: %.0f per second\n", p256);
        stopProxy(proxy);
        std::remove(cert.c_str());
        std::remove(key.c_str());
    }
    std::printf("load average at end: %s\n", Bench::loadAverage().c_str());
    return 0;
}
