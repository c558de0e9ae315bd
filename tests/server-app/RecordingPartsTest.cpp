// The core with recording stand-ins for the parts this build lacks (REST back end, libGantry's proxy
// and update calls, WebRTC relay): their start and stop order around the sync server, the proxy's
// return codes as raised on the core's thread, the re-sent settings texts and the hooks removed at stop.
#include "ServerAppFixture.h"

#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include "server-app/BreviaServer.h"
#include "server-app/RestApiBackEnd.h"

#include "server/KorrinServer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ServerAppTest::Store;

namespace {

// What the stand-ins saw, from every thread, in order.
struct Record {
    std::mutex mutex;
    // Signalled after every change a waiter may depend on. The waits in startProxy() test their
    // condition again on each wake-up, so additional signals do no harm.
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<QByteArray> frontendUpdates;
    std::vector<QByteArray> proxyUpdates;
    QByteArray proxyStartText;
    const BreviaServer::ReverseProxyLoggerTable* proxyLogger = nullptr;
    Qt::HANDLE proxyThread = nullptr;
    int proxyCode = 0; // returned at once when not 0; 0 blocks until stopped
    // True only while startProxy() blocks. stopProxy() looks at it, so a stop with nothing running
    // leaves no request behind that would end a later run at once.
    bool proxyRunning = false;
    bool stopRequested = false;
    bool holdPublicPort = false; // a running stand-in reports its public port open once this is false

    void add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    // Returns a copy, so that callers can search and compare without holding the lock while other
    // threads go on adding events.
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return events;
    }
};

// One record for the process, because the proxy functions are plain functions without a context
// argument and have no other way to reach a test's state. SetUp() clears it between tests.
Record& record()
{
    static Record r;
    return r;
}

// Plays a proxy that blocks its caller for as long as it runs. It returns a preset code at once,
// or else opens its port when allowed, waits for stopProxy() and returns 0.
int startProxy(const BreviaServer::ReverseProxyLoggerTable* logger, const char* settings,
               std::function<void()> publicPortOpen)
{
    Record& r = record();
    std::unique_lock lock(r.mutex);
    r.events.push_back("proxy.start");
    r.proxyStartText = settings;
    r.proxyLogger = logger;
    r.proxyThread = QThread::currentThreadId();
    r.changed.notify_all();
    // Leaves before proxyRunning is set and before the port callback, so such a run counts as one
    // that never opened.
    if (r.proxyCode != 0)
        return r.proxyCode;
    r.proxyRunning = true;
    // Also wakes on a stop, otherwise a proxy whose port is held back could not be ended. When the
    // port is not held, the condition is true at once and the lock is not released, so
    // "proxy.start" and "proxy.open" become visible to other threads together.
    r.changed.wait(lock, [&r] { return !r.holdPublicPort || r.stopRequested; });
    if (!r.stopRequested) {
        r.events.push_back("proxy.open");
        publicPortOpen();
    }
    // The condition is tested before sleeping, so a stop requested earlier is not missed.
    r.changed.wait(lock, [&r] { return r.stopRequested; });
    r.proxyRunning = false;
    r.events.push_back("proxy.returned");
    return 0;
}

void stopProxy()
{
    Record& r = record();
    std::lock_guard lock(r.mutex);
    // Recorded even when nothing runs: the test of a sync server that does not start expects
    // exactly this one event.
    r.events.push_back("proxy.stop");
    if (r.proxyRunning) {
        r.stopRequested = true;
        r.changed.notify_all();
    }
}

void updateFrontend(const char* settings)
{
    // Event and text are added under one lock, so the two lists stay in step.
    std::lock_guard lock(record().mutex);
    record().events.push_back("frontend.update");
    record().frontendUpdates.push_back(settings);
}

void updateProxy(const char* settings)
{
    std::lock_guard lock(record().mutex);
    record().events.push_back("proxy.update");
    record().proxyUpdates.push_back(settings);
}

class RecordingRestApi : public BreviaServer::RestApiBackEnd {
public:
    explicit RecordingRestApi(Korrin::KorrinServer& server) : m_server(server) {}
    void start() override { record().add("rest.start"); }
    // Puts the sync server's state at this moment into the event's text, so comparing the event
    // list also proves that the back end stops first.
    void stop() override { record().add(m_server.isStarted() ? "rest.stop (sync server running)" : "rest.stop"); }
    void runGC() override { record().add("rest.gc"); }
    // Kept so that a test can call it from a thread of its choice and play a front end that ends
    // by itself.
    void setFinishedHandler(std::function<void()> handler) override { finished = std::move(handler); }
    std::function<void()> finished;

private:
    Korrin::KorrinServer& m_server;
};

class RecordingPartsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // The record outlives each test. A stopRequested left over from the previous one would
            // make the next proxy return without ever opening its port.
            std::lock_guard lock(record().mutex);
            record().events.clear();
            record().frontendUpdates.clear();
            record().proxyUpdates.clear();
            record().proxyCode = 0;
            record().stopRequested = false;
            record().holdPublicPort = false;
        }
        settings = ServerAppTest::serverSettings(Store::Json, m_root.path(), nullptr);
        settings.setRestApiEnabled(true);
        settings.setReverseProxyEnabled(true);
    }

    std::unique_ptr<BreviaServer::BreviaServer> startServer(bool expectStarted = true)
    {
        const QString config = m_root.filePath(QStringLiteral("server.ini"));
        EXPECT_TRUE(settings.save(config));
        auto server = std::make_unique<BreviaServer::BreviaServer>(QFileInfo(config));
        BreviaServer::CoreComponents c = ServerAppTest::testComponents();
        c.makeRestApi = [this](Korrin::KorrinServer& sync, const QString& text) {
            record().add("rest.make");
            restText = text;
            auto rest = std::make_shared<RecordingRestApi>(sync);
            // Held weakly, so that the fixture does not keep the back end alive and a test can see
            // whether the core released it at stop.
            rest_ = rest;
            return rest;
        };
        c.startReverseProxy = &startProxy;
        c.stopReverseProxy = &stopProxy;
        c.updateHttpFrontendSettings = &updateFrontend;
        c.updateReverseProxySettings = &updateProxy;
        // The returned function is the removal hook; its event shows when the core calls it during
        // stop.
        c.attachWebRtcRelay = [](Korrin::KorrinServer&, const QByteArray& url) -> std::function<void()> {
            record().add("webrtc.attach " + url.toStdString());
            return [] { record().add("webrtc.remove"); };
        };
        server->setComponents(c);
        EXPECT_TRUE(server->init());
        EXPECT_EQ(server->start(), expectStarted);
        return server;
    }

    // Needed for events from the proxy's thread, which may come after start() has returned. An
    // event already recorded is found too, as the whole list is searched each time.
    bool waitForEvent(const std::string& event)
    {
        return TestSupport::waitFor([&] {
            const auto events = record().snapshot();
            return std::find(events.begin(), events.end(), event) != events.end();
        });
    }

    QTemporaryDir m_root;
    Korrin::Settings settings;
    QString restText;
    std::weak_ptr<RecordingRestApi> rest_;
};

TEST_F(RecordingPartsTest, PartsStartAfterAndStopBeforeTheSyncServerInOrder)
{
    settings.setValue(QStringLiteral("webrtc/enabled"), true);
    settings.setValue(QStringLiteral("webrtc/media-service-url"), QStringLiteral("wss://media.example/"));
    auto server = startServer();
    ASSERT_TRUE(waitForEvent("proxy.start"));
    EXPECT_NE(record().proxyThread, QThread::currentThreadId());
    EXPECT_TRUE(server->isWebRtcEnabled());
    server->runGC();

    // Behind the proxy the sync server listens on loopback at the port the proxy text names.
    const QJsonObject proxy = QJsonDocument::fromJson(record().proxyStartText).object();
    EXPECT_EQ(proxy.value("BreviaServerPort").toInt(), server->server()->tcpServer().serverPort());
    EXPECT_EQ(proxy.value("BreviaServerHost").toString(), QStringLiteral("127.0.0.1"));
    // Two texts made separately must agree: the port the back end is told to use is the one the
    // proxy is told to forward to.
    EXPECT_EQ(QJsonDocument::fromJson(restText.toUtf8()).object().value("Port").toInt(), proxy.value("RestapiPort").toInt());

    server->stop();
    EXPECT_TRUE(rest_.expired()); // released at stop
    // "proxy.returned" comes before the back end's stop, so the core has to wait for the proxy's
    // thread to finish and not merely ask it to stop.
    const std::vector<std::string> expected{"webrtc.attach wss://media.example/",
                                            "rest.make",
                                            "rest.start",
                                            "proxy.start",
                                            "proxy.open",
                                            "rest.gc",
                                            "proxy.stop",
                                            "proxy.returned",
                                            "rest.stop (sync server running)",
                                            "webrtc.remove"};
    EXPECT_EQ(record().snapshot(), expected);
    EXPECT_FALSE(server->server());
}

TEST_F(RecordingPartsTest, TheServerIsReadyOnlyOnceTheProxysPublicPortIsOpen)
{
    {
        std::lock_guard lock(record().mutex);
        record().holdPublicPort = true;
    }
    TestSupport::TraceCapture log;
    auto server = startServer();
    ASSERT_TRUE(waitForEvent("proxy.start"));
    // The proxy is already running here, so this shows that its start alone does not count as
    // ready.
    EXPECT_EQ(log.count("reverse proxy started (server ready)"), 0) << log.text().toStdString();
    {
        std::lock_guard lock(record().mutex);
        record().holdPublicPort = false;
        record().changed.notify_all();
    }
    EXPECT_TRUE(log.waitFor("reverse proxy started (server ready)", 30000)) << log.text().toStdString();
    server->stop();
    // Counted again after the stop, to show that stopping neither repeats the message nor reports
    // a failed start.
    EXPECT_EQ(log.count("reverse proxy started (server ready)"), 1) << log.text().toStdString();
    EXPECT_EQ(log.count("reverse proxy FAILED to start"), 0) << log.text().toStdString();
}

TEST_F(RecordingPartsTest, AProxyRunThatEndsBeforeItsPublicPortOpensIsNoReadyServer)
{
    {
        std::lock_guard lock(record().mutex);
        record().proxyCode = 3;
    }
    TestSupport::TraceCapture log;
    auto server = startServer();
    EXPECT_TRUE(log.waitFor("reverse proxy FAILED to start", 30000)) << log.text().toStdString();
    server->stop();
    EXPECT_EQ(log.count("reverse proxy started (server ready)"), 0) << log.text().toStdString();
}

TEST_F(RecordingPartsTest, ASyncServerThatDoesNotStartStartsNothingBesideIt)
{
    // A folder that does not exist keeps the sync server from starting, while init() still
    // succeeds.
    settings.setDocumentTypeDirectory(m_root.filePath(QStringLiteral("no-such-types")));
    TestSupport::TraceCapture log;
    auto server = startServer(false);
    EXPECT_EQ(log.count("Brevia server failed to start"), 1) << log.text().toStdString();
    server->stop();
    // The proxy's stop finds nothing running; no back end was made and no proxy thread started.
    EXPECT_EQ(record().snapshot(), std::vector<std::string>{"proxy.stop"});
}

TEST_F(RecordingPartsTest, ProxyReturnCodesBecomeSignalsOnTheCoresThread)
{
    // Code 2 alone is a configuration error; 1, 3 and 4 are plain failures. The normal end, code
    // 0, is left to the next test.
    const struct {
        int code;
        int failures;
        int configurationErrors;
    } cases[] = {{1, 1, 0}, {2, 0, 1}, {3, 1, 0}, {4, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        {
            std::lock_guard lock(record().mutex);
            record().proxyCode = c.code;
            record().events.clear();
        }
        auto server = startServer();
        int failures = 0;
        int configurationErrors = 0;
        std::vector<Qt::HANDLE> threads;
        // Connecting after the start is early enough although the proxy may have returned already:
        // the signal is raised on this thread, and only when waitFor() lets it handle its events.
        QObject::connect(server.get(), &BreviaServer::BreviaServerCore::reverseProxyFailure, [&] {
            ++failures;
            threads.push_back(QThread::currentThreadId());
        });
        QObject::connect(server.get(), &BreviaServer::BreviaServerCore::reverseProxyConfigurationError, [&] {
            ++configurationErrors;
            threads.push_back(QThread::currentThreadId());
        });
        ASSERT_TRUE(TestSupport::waitFor([&] { return failures + configurationErrors > 0; }));
        EXPECT_EQ(failures, c.failures);
        EXPECT_EQ(configurationErrors, c.configurationErrors);
        // Comparing the whole list checks two things at once: exactly one signal came, and it came
        // on this thread.
        EXPECT_EQ(threads, std::vector<Qt::HANDLE>{QThread::currentThreadId()});
        server->stop();
    }
}

TEST_F(RecordingPartsTest, ANormalProxyStopRaisesNothingAndAFrontEndFailureArrivesQueued)
{
    auto server = startServer();
    int raised = 0;
    Qt::HANDLE thread = nullptr;
    // All three signals share this counter, so a total of 1 at the end means that the front end's
    // failure was the only one raised.
    const auto count = [&] {
        ++raised;
        thread = QThread::currentThreadId();
    };
    QObject::connect(server.get(), &BreviaServer::BreviaServerCore::reverseProxyFailure, count);
    QObject::connect(server.get(), &BreviaServer::BreviaServerCore::reverseProxyConfigurationError, count);
    QObject::connect(server.get(), &BreviaServer::BreviaServerCore::httpFrontendFailure, count);
    ASSERT_TRUE(waitForEvent("proxy.start"));
    // The lambda owns the back end while it runs, and join() ends that ownership, so the core's
    // release at stop is not delayed.
    std::thread frontend([rest = rest_.lock()] { rest->finished(); });
    frontend.join();
    EXPECT_EQ(raised, 0); // queued, not yet delivered
    ASSERT_TRUE(TestSupport::waitFor([&] { return raised == 1; }));
    EXPECT_EQ(thread, QThread::currentThreadId());
    server->stop();
    // Delivers whatever the stop may have queued; without it a late signal would escape the last
    // check.
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, 1);
}

TEST_F(RecordingPartsTest, ASettingsChangeIsSentToTheFrontEndThenToTheProxy)
{
    // A core that was never initialised has no sync server, so both calls must log that and return
    // without using one.
    BreviaServer::BreviaServerCore idle;
    {
        TestSupport::TraceCapture log;
        idle.reconfigureHttpFrontend();
        idle.reconfigureReverseProxy();
        EXPECT_EQ(log.count("BreviaServerCore::reconfigureHttpFrontend # KorrinServer is null"), 1);
        EXPECT_EQ(log.count("BreviaServerCore::reconfigureReverseProxy # KorrinServer is null"), 1);
    }
    auto server = startServer();
    ASSERT_TRUE(waitForEvent("proxy.start"));
    Korrin::Settings changed = server->server()->settings();
    changed.setValue(QStringLiteral("system/external-url"), QStringLiteral("https://moved.example:9443"));
    changed.setRestapiKeepaliveTimeout(42);
    // For an object of the calling thread, invokeMethod() runs the function directly. The snapshot
    // below relies on it, since it is taken without waiting.
    ASSERT_TRUE(QMetaObject::invokeMethod(server->server().get(), [&] {
        // The server replaces its settings and announces it as a run-time change does.
        const_cast<Korrin::Settings&>(server->server()->settings()) = changed;
        emit server->server()->settingsUpdated();
    }));
    const std::vector<std::string> events = record().snapshot();
    const auto frontend = std::find(events.begin(), events.end(), "frontend.update");
    const auto proxy = std::find(events.begin(), events.end(), "proxy.update");
    // Ends the test if either update is missing, before the positions are compared and the first
    // texts are read.
    ASSERT_TRUE(frontend != events.end() && proxy != events.end());
    EXPECT_LT(frontend, proxy);
    EXPECT_EQ(QJsonDocument::fromJson(record().frontendUpdates.at(0)).object().value("KeepAlive").toInt(), 42);
    EXPECT_EQ(QJsonDocument::fromJson(record().proxyUpdates.at(0)).object().value("RedirectHost").toString(),
              QStringLiteral("moved.example"));
    server->stop();
}

} // namespace
