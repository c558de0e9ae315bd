/*
 * Runs one HTTP front end per process on the thread that calls start(), which blocks there until a
 * stop signal or a listener failure, then shuts down and returns a result code. Other threads
 * reach that run through one shared state: the back end's answers go to its bridge, new settings
 * replace the published record, and a stop request wakes the waiting thread. Separate mutexes
 * guard the bridge, the settings, the stop signal and the listening result. The bridge pointer
 * doubles as the mark that a front end is running.
 */
#include "restapi_frontend/HttpFrontend.h"

#include "interop/ClientIntf.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"
#include "restapi_frontend/FrontendServer.h"
#include "restapi_frontend/RequestParsers.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>

namespace Gantry::HttpFrontend {

namespace {

// Staging directories older than this were left by an ended process.
constexpr long kStaleStagingSeconds = 24 * 3600;
constexpr std::chrono::seconds kShutdownLimit{5};

struct State
{
    Locking::Mutex startMutex; // guards the running mark against two starts at once
    std::shared_ptr<ClientIntf> gci;
    Locking::Mutex settingsMutex;
    std::shared_ptr<const FrontendSettings> gSettings LOCKING_GUARDED_BY(settingsMutex) = std::make_shared<FrontendSettings>();

    // The stop signal: set while a front end runs and has not begun to stop.
    Locking::Mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopArmed LOCKING_GUARDED_BY(stopMutex) = false;
    bool stopRequested LOCKING_GUARDED_BY(stopMutex) = false;

    Locking::Mutex listenMutex;
    std::condition_variable listenChanged;
    bool listenDecided LOCKING_GUARDED_BY(listenMutex) = false;
    uint16_t port LOCKING_GUARDED_BY(listenMutex) = 0;
};

State& state()
{
    // Built on first use, and the language makes that initialization safe between threads.
    static State s;
    return s;
}

// Hands out a shared pointer, so a caller's bridge stays alive even when start() drops its own
// reference meanwhile. The lock is released before the caller uses the bridge.
std::shared_ptr<ClientIntf> running()
{
    State& s = state();
    Locking::ScopedLock lock(s.startMutex);
    return s.gci;
}

void dumpSAML(const ClientLogger& log, const FrontendSettings& s)
{
    if (!s.SamlEnabled)
        return;
    log.LogInfo("SAML IdpEntityID: %v", {s.IdpEntityID});
    log.LogInfo("SAML IdpCertSHA256Fingerprint: %v", {s.IdpCertSHA256Fingerprint});
    log.LogInfo("SAML AcsURL: %v", {s.AcsURL});
    log.LogInfo("SAML SpEntityID: %v", {s.SpEntityID});
    // The certificate itself stays out of the log; just whether one is set is written.
    log.LogInfo("SAML IdpCertPEM configured: %v", {!s.IdpCertPEM.empty()});
}

// Records the outcome of listening and wakes the waiters. A decided port of 0 means that listening
// failed; undecided makes later callers of waitForListening() block until the next outcome.
void setListening(bool decided, uint16_t port)
{
    State& s = state();
    Locking::ScopedLock lock(s.listenMutex);
    s.listenDecided = decided;
    s.port = port;
    s.listenChanged.notify_all();
}

// Takes the stop signal once; a second signal finds it disarmed and is dropped.
bool signalStop()
{
    State& s = state();
    Locking::ScopedLock lock(s.stopMutex);
    if (!s.stopArmed)
        return false;
    s.stopArmed = false;
    s.stopRequested = true;
    s.stopSignal.notify_all();
    return true;
}

} // namespace

// The lock covers just the copy of the pointer. A reader keeps one consistent record for as long
// as it holds the pointer, even when updateSettings() publishes another.
std::shared_ptr<const FrontendSettings> settings()
{
    State& s = state();
    Locking::ScopedLock lock(s.settingsMutex);
    return s.gSettings;
}

uint16_t waitForListening()
{
    State& s = state();
    Locking::UniqueLock lock(s.listenMutex);
    // The predicate also covers an outcome recorded before this call, which returns at once, and
    // spurious wakeups.
    s.listenChanged.wait(lock.native(), [&]() LOCKING_REQUIRES(s.listenMutex) { return s.listenDecided; });
    return s.port;
}

int32_t start(const FxClientLoggerIntf* logger, const FxCallowayIntf* intf, const std::string& text)
{
    State& s = state();
    auto bridge = std::make_shared<ClientIntf>(logger, intf);
    {
        Locking::ScopedLock lock(s.startMutex);
        if (s.gci) {
            bridge->LogError("HttpFrontend already started");
            return 1;
        }
        // Claims the slot before the settings are parsed, so a second start() gets 1 even while
        // this one is still preparing.
        s.gci = bridge;
    }
    auto parsed = FrontendSettings::parse(text);
    if (auto* e = std::get_if<std::string>(&parsed)) {
        bridge->LogError("Can't parse settings. Error: %v", {*e});
        Locking::ScopedLock lock(s.startMutex);
        // Gives the slot back, so that start() can be tried again with other settings.
        s.gci.reset();
        return 2;
    }
    auto record = std::make_shared<const FrontendSettings>(std::move(std::get<FrontendSettings>(parsed)));
    {
        Locking::ScopedLock lock(s.settingsMutex);
        s.gSettings = record;
    }
    bridge->LogInfo("StartHttpFrontend %v:%v [keep alive: %v]", {record->BindAddress, record->Port, record->KeepAlive});
    dumpSAML(*bridge, *record);
    sweepStaleStagingDirectories(kStaleStagingSeconds);

    {
        Locking::ScopedLock lock(s.stopMutex);
        s.stopArmed = true;
        // Clears the request left by an earlier run, which would otherwise end this one at once.
        s.stopRequested = false;
    }
    int32_t result = 0;
    {
        // The server gets the function rather than the record, so it can ask for the settings
        // current at that moment. This block destroys the server before the bridge is given up
        // below.
        FrontendServer server(*bridge, &settings);
        std::string error;
        if (server.listen(record->BindAddress, record->Port, error)) {
            setListening(true, server.port());
        } else {
            bridge->LogError("ListenAndServe failed. Error: %v", {error});
            result = 3;
            setListening(true, 0);
            // Nobody else would end a run that never listened: signalling here lets the wait below
            // return at once, and the failure takes the same shutdown path with result 3.
            signalStop();
        }
        {
            Locking::UniqueLock lock(s.stopMutex);
            // A stop signalled before this wait is not lost, since the predicate reads the flag
            // and not the notification.
            s.stopSignal.wait(lock.native(), [&]() LOCKING_REQUIRES(s.stopMutex) { return s.stopRequested; });
            s.stopArmed = false;
        }
        bridge->LogInfo("Received stop signal");
        server.beginShutdown();
        // Requests still waiting for the back end are answered now rather than left open.
        bridge->Stop();
        if (!server.finishShutdown(kShutdownLimit))
            std::fprintf(stderr, "HTTP front end shutdown: connections still open after %lld s were closed\n",
                         static_cast<long long>(kShutdownLimit.count()));
        bridge->LogInfo("Server shutdown successful");
    }
    bridge->LogInfo("API shutdown successful");
    // Back to undecided, so that a waiter during the next run does not get the port of this one.
    setListening(false, 0);
    Locking::ScopedLock lock(s.startMutex);
    // Released last: until here answers from the back end still find the bridge, and another
    // start() is refused with 1.
    s.gci.reset();
    return result;
}

// Does nothing when no front end runs. Text that does not parse is logged and leaves the current
// record in force. Just the record is replaced here: the listener keeps the address and port it
// was opened with.
void updateSettings(const std::string& text)
{
    const auto bridge = running();
    if (!bridge)
        return;
    auto parsed = FrontendSettings::parse(text);
    if (auto* e = std::get_if<std::string>(&parsed)) {
        bridge->LogError("Can't parse settings. Error: %v", {*e});
        return;
    }
    auto record = std::make_shared<const FrontendSettings>(std::move(std::get<FrontendSettings>(parsed)));
    bridge->LogInfo("UpdateHttpFrontendSettings");
    dumpSAML(*bridge, *record);
    State& s = state();
    Locking::ScopedLock lock(s.settingsMutex);
    s.gSettings = std::move(record);
}

// Returns once the signal is given, without waiting for the shutdown that start() then carries out
// on its own thread.
void stop()
{
    const auto bridge = running();
    if (!bridge)
        return;
    State& s = state();
    {
        Locking::ScopedLock lock(s.stopMutex);
        // Avoids logging a stop that would be dropped. The lock is released before logging, so
        // signalStop() tests the flag again and lets one of several callers through.
        if (!s.stopArmed)
            return;
    }
    bridge->LogInfo("Signaling http server & API to stop");
    signalStop();
}

// Like the three functions after it, passes an answer of the back end to the running bridge, and
// drops it when none runs.
void receiveData(int32_t requestId, std::string data)
{
    if (const auto bridge = running())
        bridge->ReceiveData(requestId, std::move(data));
}

void receiveLentData(int32_t requestId, std::shared_ptr<const LentText> data)
{
    if (const auto bridge = running())
        bridge->ReceiveLentData(requestId, std::move(data));
}

void receiveStatus(int32_t requestId, int32_t code, std::string message)
{
    if (const auto bridge = running())
        bridge->ReceiveStatus(requestId, code, std::move(message));
}

void receiveRetryLater(int32_t requestId, int32_t retryAfterSeconds, std::string message)
{
    if (const auto bridge = running())
        bridge->ReceiveRetryLater(requestId, retryAfterSeconds, std::move(message));
}

} // namespace Gantry::HttpFrontend
