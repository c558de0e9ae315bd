#pragma once
// What every REST load program sets up around its in-process server.
#include "AllowedCpus.h"
#include "Percentile.h"
#include "support/calloway/CallowayTestServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <future>

#include <memory>
#include <string>
#include <vector>

namespace Bench {

// A private home folder, the data folder's search path and warnings-only tracing (the per-request
// debug lines would otherwise measure the console), then the REST test server on the given store.
class RestLoadSetup
{
public:
    using Store = TestSupport::CallowayTestServer::Store;

    // The program's name goes into the message printed when the server does not start.
    explicit RestLoadSetup(const char* program);

    // Starts the server; nullptr, with a message on stderr, when it does not start.
    TestSupport::CallowayTestServer* start(Store store = Store::Json);

private:
    const char* m_program;
    QTemporaryDir m_home;
    std::unique_ptr<TestSupport::CallowayTestServer> m_server;
};

// The back end's one thread alone on the first CPU this process may use, the load on the others: the
// CPUs left for the load (all of them when there is only one). Call on the main thread.
std::vector<int> pinMainThreadAlone();
// Binds the calling thread to one of the CPUs, chosen by index (round robin); none when empty.
void pinThisThread(const std::vector<int>& cpus, std::size_t index);
// The process's resident memory in KiB, from /proc/self/status; 0 when unknown.
long residentKiB();


// Milliseconds on the steady clock since begin.
inline double millisSince(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// Runs the work on a thread of its own while this thread serves the main thread's events.
template <class T>
T serving(std::function<T()> work)
{
    auto done = std::async(std::launch::async, std::move(work));
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done.get();
}

} // namespace Bench
