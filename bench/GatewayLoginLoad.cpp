// The web gateway and the password login of the built program qv-brevia-server, on a data folder of its
// own (JSON store, the dashboard served from files, REST API and sync server behind the reverse proxy):
//  - mint latency: the median and 99th percentile of one new browser's "POST /auth/mobile-id" while
//    credential-free mints pile up to 50,000 (with the status the probes got);
//  - login timing: the median time of a wrong password for an existing account and of an unknown
//    address, each from a client address of its own (X-Forwarded-For from loopback) and at most three
//    attempts per account, so that no failure waits for an earlier one;
//  - flood ("flood" alone runs only this): 300 concurrent wrong passwords for one account from one
//    loopback address, the time until all are answered and their statuses, and meanwhile the latency
//    of another account's right password from another loopback address (over and over, p50 and max)
//    and from the same one; then a right password and an unknown address from the flooding address
//    once the flood is answered; the program's memory and descriptors at the start, at their peak and
//    10 s after the flood's connections have closed.
//  - sessions ("sessions [addresses] [mints per address]" alone runs only this): anonymous sessions
//    minted from many loopback addresses (default 150 × 64) while a logged-in user reads its session
//    over and over (p50, max, and whether it stays logged in), another account's login afterwards,
//    and the program's memory and descriptors at the start, at their peak and 10 s after.
// Prints one line per figure, with the load average.
//
// Usage: taskset -c <client cores> GatewayLoginLoad [flood | sessions ...]; SERVER_CORES (default 9-14)
// pins the program, BREVIA_PROGRAM names another build's program, SESSION_BOUND sets the program's
// bound of sessions.
#include "Percentile.h"
#include "ProgramPath.h"

#include "support/HttpTestClient.h"
#include "support/ProcessFigures.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/TestAccount.h"

#include "config/Settings.h"
#include "core/QuadrelleRoot.h"
#include "ferrow/TCPServerSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bench::percentile;
using TestSupport::HttpTestClient;
using TestSupport::HttpTestResponse;

const QString kPassword = QStringLiteral("Load-password-1");
constexpr int kAccounts = 10;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(' ') : QByteArray();
}

// Statuses and their counts, as " 200x3 503x1".
std::string statusText(const std::map<int, int>& statuses)
{
    std::string text;
    for (const auto& [status, count] : statuses)
        text += " " + std::to_string(status) + "x" + std::to_string(count);
    return text;
}

// The CSRF cookie and header a page sends, read from a first safe request.
std::map<std::string, std::string> pageHeaders(HttpTestClient& client)
{
    const HttpTestResponse first = client.get("/auth/session");
    const std::string cookie = first.headers.count("set-cookie") ? first.headers.at("set-cookie") : std::string();
    const std::string token = cookie.substr(12, cookie.find(';') - 12); // "brevia.csrf=" ... ";"
    return {{"Origin", "http://127.0.0.1"}, {"Cookie", "brevia.csrf=" + token}, {"X-CSRF-Token", token}};
}

bool seed(const Korrin::Settings& base)
{
    Korrin::Settings s = base;
    s.setTcpPort(0);
    s.setRestApiEnabled(false);
    s.setReverseProxyEnabled(false);
    auto server = TestSupport::JsonStoreServer::create(s);
    if (!server->start())
        return false;
    for (int i = 0; i < kAccounts; ++i)
        TestSupport::TestAccount::create(*server, QStringLiteral("Load %1").arg(i),
                                         QStringLiteral("load%1@example.org").arg(i), kPassword, false);
    server->stop();
    return true;
}

void mintLatency(uint16_t port)
{
    HttpTestClient flood(port, 60000);
    const std::map<std::string, std::string> headers = pageHeaders(flood);
    int minted = 0;
    for (const int upTo : {0, 10000, 20000, 30000, 40000, 50000}) {
        for (; minted < upTo; ++minted)
            flood.request("POST", "/auth/mobile-id", headers);
        std::vector<double> probes;
        std::map<int, int> statuses;
        for (int i = 0; i < 200; ++i) {
            HttpTestClient browser(port, 60000);
            const auto start = Clock::now();
            const HttpTestResponse r = browser.request("POST", "/auth/mobile-id", headers);
            probes.push_back(ms(Clock::now() - start));
            ++statuses[r.status];
        }
        std::printf("mint after %5d credential-free mints: median %.2f ms, p99 %.2f ms, statuses%s (load %s)\n",
                    upTo, percentile(probes, 0.5), percentile(probes, 0.99), statusText(statuses).c_str(),
                    loadAverage().constData());
        std::fflush(stdout);
    }
}

void loginTiming(uint16_t port)
{
    HttpTestClient client(port, 60000);
    std::vector<double> known, unknown;
    int address = 1;
    const auto attempt = [&](const QString& email) {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("email"), email},
                                                          {QStringLiteral("password"), QStringLiteral("wrong")}})
                                    .toJson(QJsonDocument::Compact);
        const std::string from = "10.9." + std::to_string(address / 250) + "." + std::to_string(address % 250 + 1);
        ++address;
        const auto start = Clock::now();
        const HttpTestResponse r = client.request(
            "POST", "/api/v1/users/login", {{"Content-Type", "application/json"}, {"X-Forwarded-For", from}}, body);
        const double took = ms(Clock::now() - start);
        if (r.status != 401)
            std::fprintf(stderr, "login answered %d\n", r.status);
        return took;
    };
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kAccounts; ++i) {
            known.push_back(attempt(QStringLiteral("load%1@example.org").arg(i)));
            unknown.push_back(attempt(QStringLiteral("nobody%1-%2@example.org").arg(round).arg(i)));
        }
    }
    std::printf("login, wrong password of an account: median %.1f ms (%zu attempts) (load %s)\n",
                percentile(known, 0.5), known.size(), loadAverage().constData());
    std::printf("login, unknown address:              median %.1f ms (%zu attempts) (load %s)\n",
                percentile(unknown, 0.5), unknown.size(), loadAverage().constData());
}

QByteArray loginBody(const QString& email, const QString& password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

// The program's resident memory (MiB) and open descriptors, read from /proc.
std::string footprint(qint64 pid)
{
    return std::to_string(TestSupport::statusKb(pid, "VmRSS") / 1024) + " MiB RSS, " +
        std::to_string(TestSupport::openDescriptors(pid)) + " descriptors";
}

// The program's resident memory and descriptors, sampled every 20 ms by a thread of its own from
// construction to stop: their figures at the start and their peaks.
class FootprintSampler
{
public:
    explicit FootprintSampler(qint64 pid)
        : m_pid(pid), m_rssStart(TestSupport::statusKb(pid, "VmRSS")), m_fdsStart(TestSupport::openDescriptors(pid)),
          m_rssPeak(m_rssStart), m_fdsPeak(m_fdsStart), m_thread([this] { run(); })
    {}
    ~FootprintSampler() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::string text() const
    {
        return "RSS " + std::to_string(m_rssStart / 1024) + " -> peak " + std::to_string(m_rssPeak / 1024) +
            " MiB, descriptors " + std::to_string(m_fdsStart) + " -> peak " + std::to_string(m_fdsPeak);
    }

private:
    void run()
    {
        while (!m_stop) {
            m_rssPeak = std::max(m_rssPeak.load(), TestSupport::statusKb(m_pid, "VmRSS"));
            m_fdsPeak = std::max(m_fdsPeak.load(), TestSupport::openDescriptors(m_pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const qint64 m_pid;
    const long m_rssStart;
    const int m_fdsStart;
    std::atomic<long> m_rssPeak;
    std::atomic<int> m_fdsPeak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The waits (ms) of one loop's repeated tasks, as "n, p50 P ms, max M ms".
std::string latencies(std::vector<double> waits)
{
    char text[96];
    std::snprintf(text, sizeof text, "%zu, p50 %.1f ms, max %.1f ms", waits.size(), percentile(waits, 0.5),
                  waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()));
    return text;
}

// One login of a client of its own from the address: its time and status.
std::pair<double, int> timedLogin(uint16_t port, const std::string& from, const QString& email, const QString& password)
{
    HttpTestClient client(port, 120000, from);
    const auto start = Clock::now();
    const HttpTestResponse r =
        client.request("POST", "/api/v1/users/login", {{"Content-Type", "application/json"}}, loginBody(email, password));
    return {ms(Clock::now() - start), r.status};
}

void floodLatency(uint16_t port, qint64 pid)
{
    FootprintSampler sampler(pid);
    constexpr int kFlood = 300;
    const std::string flooder = "127.0.0.5";
    std::vector<std::unique_ptr<HttpTestClient>> flood;
    for (int i = 0; i < kFlood; ++i)
        flood.push_back(std::make_unique<HttpTestClient>(port, 120000, flooder));
    const auto start = Clock::now();
    for (int i = 0; i < kFlood; ++i)
        flood[size_t(i)]->send("POST", "/api/v1/users/login", {{"Content-Type", "application/json"}},
                               loginBody(QStringLiteral("load0@example.org"), QStringLiteral("wrong-%1").arg(i)));
    // While the flood is under way: another account's right password from another address, over and
    // over until the flood is answered, and a third account's once from the flooding address.
    std::atomic<bool> answeredAll{false};
    auto other = std::async(std::launch::async, [port, &answeredAll] {
        std::vector<double> waits;
        std::map<int, int> statuses;
        do {
            const auto [took, status] = timedLogin(port, "127.0.0.6", QStringLiteral("load1@example.org"), kPassword);
            waits.push_back(took);
            ++statuses[status];
        } while (!answeredAll);
        return std::make_pair(waits, statuses);
    });
    auto same = std::async(std::launch::async, [port, flooder] {
        return timedLogin(port, flooder, QStringLiteral("load2@example.org"), kPassword);
    });
    std::map<int, int> statuses;
    std::vector<double> answered;
    for (auto& client : flood) {
        ++statuses[client->receive().status];
        answered.push_back(ms(Clock::now() - start));
    }
    answeredAll = true;
    std::printf("flood of %d wrong passwords, one account, one address: all answered after %.1f ms, median %.1f ms, "
                "statuses%s (load %s)\n",
                kFlood, answered.back(), percentile(answered, 0.5), statusText(statuses).c_str(),
                loadAverage().constData());
    const auto [otherWaits, otherStatuses] = other.get();
    const auto [sameMs, sameStatus] = same.get();
    std::printf("during the flood, another account's right password from another address: %s, statuses%s\n",
                latencies(otherWaits).c_str(), statusText(otherStatuses).c_str());
    std::printf("during the flood, another account's right password from the same address: %.1f ms (status %d)\n",
                sameMs, sameStatus);
    const auto [afterMs, afterStatus] = timedLogin(port, flooder, QStringLiteral("load3@example.org"), kPassword);
    const auto [unknownMs, unknownStatus] =
        timedLogin(port, flooder, QStringLiteral("nobody-after@example.org"), kPassword);
    sampler.stop();
    std::printf("after the flood, from the same address: another account's right password %.1f ms (status %d), "
                "an unknown address %.1f ms (status %d) (load %s)\n",
                afterMs, afterStatus, unknownMs, unknownStatus, loadAverage().constData());
    flood.clear();
    // The flood's connections are closed: what the program gives back once freed memory has decayed.
    QThread::sleep(10);
    std::printf("program during the flood: %s; 10 s after: %s\n", sampler.text().c_str(), footprint(pid).c_str());
    std::fflush(stdout);
}

// The gateway's session id (brevia.sid) among the answer's Set-Cookie lines; empty when none.
std::string sessionIdOf(const HttpTestResponse& r)
{
    const auto it = r.headers.find("set-cookie");
    const std::string cookies = it == r.headers.end() ? std::string() : it->second;
    const size_t at = cookies.find("brevia.sid=");
    return at == std::string::npos ? std::string() : cookies.substr(at + 11, cookies.find(';', at) - at - 11);
}

// A logged-in user at 127.0.0.7 reads its session over and over while anonymous sessions are minted
// from many loopback addresses (127.0.10.1, ...), perAddress credential-free mobile-id mints each;
// then the user's session is read once more and another account logs in from 127.0.0.8.
void sessionFlood(uint16_t port, qint64 pid, int addresses, int perAddress)
{
    HttpTestClient user(port, 60000, "127.0.0.7");
    std::map<std::string, std::string> userHeaders = pageHeaders(user);
    userHeaders["Content-Type"] = "application/json";
    const HttpTestResponse login =
        user.request("POST", "/auth/login", userHeaders, loginBody(QStringLiteral("load4@example.org"), kPassword));
    userHeaders["Cookie"] += "; brevia.sid=" + sessionIdOf(login);
    const auto loggedIn = [&user, &userHeaders] {
        const HttpTestResponse r = user.get("/auth/session", userHeaders);
        return r.status == 200 && r.body.contains("\"authenticated\":true");
    };
    if (login.status != 200 || !loggedIn()) {
        std::printf("sessions: the user could not log in through the gateway (status %d)\n", login.status);
        return;
    }
    FootprintSampler sampler(pid);
    std::atomic<bool> minted{false};
    std::vector<double> waits;
    int signedOut = 0;
    std::thread reader([&] {
        do {
            const auto start = Clock::now();
            signedOut += !loggedIn();
            waits.push_back(ms(Clock::now() - start));
        } while (!minted);
    });
    const auto start = Clock::now();
    std::atomic<int> nextAddress{0};
    std::mutex statusesMutex;
    std::map<int, int> statuses;
    std::vector<std::thread> minters;
    for (int t = 0; t < 8; ++t)
        minters.emplace_back([&] {
            std::map<int, int> seen;
            for (int a; (a = nextAddress++) < addresses;) {
                HttpTestClient client(port, 60000,
                                      "127.0." + std::to_string(10 + a / 250) + "." + std::to_string(a % 250 + 1));
                const std::map<std::string, std::string> headers = pageHeaders(client);
                for (int i = 0; i < perAddress; ++i)
                    ++seen[client.request("POST", "/auth/mobile-id", headers).status];
            }
            const std::lock_guard<std::mutex> lock(statusesMutex);
            for (const auto& [status, count] : seen)
                statuses[status] += count;
        });
    for (std::thread& t : minters)
        t.join();
    const double took = ms(Clock::now() - start);
    minted = true;
    reader.join();
    const bool kept = loggedIn();
    HttpTestClient newcomer(port, 60000, "127.0.0.8");
    std::map<std::string, std::string> newcomerHeaders = pageHeaders(newcomer);
    newcomerHeaders["Content-Type"] = "application/json";
    const QByteArray newcomerBody = loginBody(QStringLiteral("load5@example.org"), kPassword);
    const int newLogin = newcomer.request("POST", "/auth/login", newcomerHeaders, newcomerBody).status;
    sampler.stop();
    std::printf("sessions: %d anonymous mints from each of %d addresses in %.1f s, statuses%s (load %s)\n",
                perAddress, addresses, took / 1000, statusText(statuses).c_str(), loadAverage().constData());
    std::printf("sessions: the logged-in user's session reads meanwhile: %s, %d signed out; kept after: %s; "
                "another account's login after: status %d\n",
                latencies(waits).c_str(), signedOut, kept ? "yes" : "no", newLogin);
    user.close();
    newcomer.close();
    QThread::sleep(10);
    std::printf("program during the mints: %s; 10 s after: %s\n", sampler.text().c_str(), footprint(pid).c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    Korrin::setupQuadrelleSearchPath();
    QTemporaryDir data;
    const uint16_t port = Ferrow::TCPServerSocket::randomOpenTCPPort();
    Korrin::Settings s = TestSupport::JsonStoreServer::settings(data.path());
    s.setValue(QStringLiteral("system/log-path"), data.filePath(QStringLiteral("logs")));
    s.setBackupRoot(data.filePath(QStringLiteral("backups")));
    s.setSslAccessEnabled(false);
    if (!seed(s)) {
        std::fprintf(stderr, "the store could not be seeded\n");
        return 1;
    }
    QDir().mkpath(data.filePath(QStringLiteral("web")));
    QFile index(data.filePath(QStringLiteral("web/index.html")));
    if (!index.open(QIODevice::WriteOnly) || index.write("<html>dashboard</html>") < 0)
        return 1;
    index.close();
    s.setValue(QStringLiteral("reverse-proxy/web-client-path"), data.filePath(QStringLiteral("web")));
    s.setTcpPort(port);
    s.setReverseProxyEnabled(true);
    s.setReverseProxyAddress(QStringLiteral("127.0.0.1"));
    s.setReverseProxyPort(port);
    s.setRestApiEnabled(true);
    s.setHttpRedirectEnabled(false);
    // SESSION_BOUND bounds the gateway's session table (reverse-proxy/max-sessions), so that the sessions
    // mode can go beyond it within the mobile sign-in's own bound of live ids.
    if (qEnvironmentVariableIsSet("SESSION_BOUND"))
        s.setValue(QStringLiteral("reverse-proxy/max-sessions"), qEnvironmentVariableIntValue("SESSION_BOUND"));
    const QString config = data.filePath(QStringLiteral("qv-brevia-server.ini"));
    if (!s.save(config))
        return 1;

    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    const QString cores = qEnvironmentVariable("SERVER_CORES", QStringLiteral("9-14"));
    program.start(QStringLiteral("taskset"), {QStringLiteral("-c"), cores, Bench::programPath(),
                                             QStringLiteral("--no-crash-reporter"), QStringLiteral("--server-config"),
                                             config});
    if (!program.waitForStarted())
        return 1;
    // Ready once the gateway answers and the REST API behind it refuses an unknown login.
    const auto until = Clock::now() + std::chrono::seconds(120);
    for (;;) {
        HttpTestClient probe(port, 5000);
        if (probe.get("/auth/session").status == 200 &&
            probe.request("POST", "/api/v1/users/login", {{"Content-Type", "application/json"}},
                          R"({"email":"ready@example.org","password":"x"})")
                    .status == 401)
            break;
        if (Clock::now() > until) {
            std::fprintf(stderr, "%s did not start\n", qPrintable(Bench::programPath()));
            program.kill();
            return 1;
        }
        QThread::msleep(200);
    }
    std::printf("program %s\n", qPrintable(Bench::programPath()));
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "flood") {
        floodLatency(port, program.processId());
    } else if (mode == "sessions") {
        const int addresses = argc > 2 ? std::atoi(argv[2]) : 150;
        sessionFlood(port, program.processId(), addresses, argc > 3 ? std::atoi(argv[3]) : 64);
    } else {
        loginTiming(port);
        floodLatency(port, program.processId());
        mintLatency(port);
    }
    program.terminate();
    if (!program.waitForFinished(30000))
        program.kill();
    return 0;
}
