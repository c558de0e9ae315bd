// The answer times of a REST client of the program qv-brevia-server (GET /api/v1/server-config over and over
// through the public port, on a kept-alive connection; the guest's settings are read on the main thread)
// while sync links that connected straight to the
// sync server and never logged in close together: once closed by their clients at one moment, once
// closed by the program's pre-login time-out. The program starts as FanOutLoad's program mode starts it
// (FanOutProgram: pinned to one core, the JSON store); BREVIA_PROGRAM names another build's program.
// Each phase prints the answer times of the quiet seconds before it and of the close (p50, p99, max).
//
//   PreLoginCloseLoad [links, default 2000] [time-out seconds, default 8]

#include "FanOutProgram.h"
#include "Percentile.h"

#include "support/HttpTestClient.h"
#include "support/LoopbackSocket.h"

#include "config/Settings.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One answer: when it came and how long it took, in ms.
struct Answer
{
    Clock::time_point at;
    double ms = 0;
};

// The REST client's answers, taken on a thread of its own until stopped.
class Prober
{
public:
    explicit Prober(uint16_t port) : m_thread([this, port] { run(port); }) {}
    ~Prober()
    {
        m_stop = true;
        m_thread.join();
    }
    // The answer times that came between the two moments, and the failed requests among them.
    std::vector<double> between(Clock::time_point from, Clock::time_point to, int& failures) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<double> ms;
        failures = 0;
        for (const Answer& a : m_answers) {
            if (a.at < from || a.at > to)
                continue;
            if (a.ms < 0)
                ++failures;
            else
                ms.push_back(a.ms);
        }
        return ms;
    }

private:
    void run(uint16_t port)
    {
        TestSupport::HttpTestClient client(port, 30000);
        while (!m_stop) {
            const Clock::time_point start = Clock::now();
            const bool ok = client.get("/api/v1/server-config").status == 200;
            const Clock::time_point end = Clock::now();
            std::lock_guard lock(m_mutex);
            m_answers.push_back({end, ok ? std::chrono::duration<double, std::milli>(end - start).count() : -1});
        }
    }

    mutable std::mutex m_mutex;
    std::vector<Answer> m_answers;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int descriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
}

// Waits until the program's descriptors reach the count (at least or at most); false after 60 s.
bool awaitDescriptors(qint64 pid, int count, bool atLeast)
{
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
    while (atLeast ? descriptors(pid) < count : descriptors(pid) > count) {
        if (Clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Links to the sync port that send nothing, so that none logs in.
std::vector<int> openLinks(uint16_t port, int count)
{
    std::vector<int> links;
    for (int i = 0; i < count; ++i) {
        const int fd = TestSupport::connectWithin(port, {30, 0}, {30, 0});
        if (fd < 0) {
            std::fprintf(stderr, "link %d could not connect\n", i);
            std::exit(1);
        }
        links.push_back(fd);
    }
    return links;
}

void report(const char* phase, const Prober& prober, Clock::time_point quietFrom, Clock::time_point closeFrom,
            Clock::time_point closeTo)
{
    int quietFailures = 0;
    int closeFailures = 0;
    const std::vector<double> quiet = prober.between(quietFrom, closeFrom, quietFailures);
    const std::vector<double> during = prober.between(closeFrom, closeTo, closeFailures);
    const auto line = [](const char* what, const std::vector<double>& ms, int failures) {
        std::printf("  %-7s %6zu answers  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  %d failed\n", what, ms.size(),
                    Bench::percentile(ms, 0.5), Bench::percentile(ms, 0.99), Bench::percentile(ms, 1.0), failures);
    };
    std::printf("%s (%.0f ms)\n", phase, std::chrono::duration<double, std::milli>(closeTo - closeFrom).count());
    line("quiet", quiet, quietFailures);
    line("close", during, closeFailures);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int links = argc > 1 ? std::atoi(argv[1]) : 2000;
    const double timeout = argc > 2 ? std::atof(argv[2]) : 8;
    CanvasLoad::raiseFileLimit();
    FanOutProgram::Program program;
    program.configure = [timeout](Korrin::Settings& s) { s.setHandShakeTimeout(timeout); };
    if (!FanOutProgram::start(program, "PRE_LOGIN_CLOSE_SERVER_CORE"))
        return 1;
    const qint64 pid = program.child.process.processId();
    std::printf("%d links that never log in, pre-login time-out %g s\n", links, timeout);
    {
        Prober prober(program.publicPort);
        const int idle = descriptors(pid);

        // Closed by their clients at one moment.
        std::vector<int> open = openLinks(program.syncPort, links);
        if (!awaitDescriptors(pid, idle + links, true)) {
            std::fprintf(stderr, "the program did not take the links\n");
            return 1;
        }
        const Clock::time_point quiet = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const Clock::time_point closing = Clock::now();
        for (const int fd : open)
            ::close(fd);
        const bool closed = awaitDescriptors(pid, idle + 16, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        report(closed ? "closed by the clients" : "closed by the clients (not all closed)", prober, quiet, closing,
               Clock::now());

        // Closed by the program's time-out, the links opened within a moment.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const Clock::time_point opened = Clock::now();
        open = openLinks(program.syncPort, links);
        if (!awaitDescriptors(pid, idle + links, true)) {
            std::fprintf(stderr, "the program did not take the links\n");
            return 1;
        }
        const Clock::time_point due = opened + std::chrono::milliseconds(int(timeout * 1000) - 1000);
        std::this_thread::sleep_until(due);
        const bool timedOut = awaitDescriptors(pid, idle + 16, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        report(timedOut ? "closed by the time-out" : "closed by the time-out (not all closed)", prober,
               due - std::chrono::seconds(2), due, Clock::now());
        for (const int fd : open)
            ::close(fd);
    }
    FanOutProgram::stop(program);
    return 0;
}
