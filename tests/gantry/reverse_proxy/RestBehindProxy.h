#pragma once

#include "ProxyFixture.h"

#include "StubCalloway.h"
#include "restapi_frontend/HttpFrontend.h"

#include <fstream>
#include <string>
#include <thread>

// The real REST front end over the stand-in back end, with the proxy in front of it on 127.0.0.1.
class RestBehindProxy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stub_reset();
        LogRecorder::instance().clear();
        frontend = std::thread([] {
            StartHttpFrontend(const_cast<FxClientLoggerIntf*>(stub_logger()), const_cast<FxCallowayIntf*>(stub_table()),
                              R"({"BindAddress":"127.0.0.1","Port":0})");
        });
        restPort = Gantry::HttpFrontend::waitForListening();
        ASSERT_NE(restPort, 0);
    }
    void TearDown() override
    {
        StopHttpFrontend();
        frontend.join();
        stub_reset();
        LogRecorder::instance().clear();
    }
    std::string settings(const std::string& more = {}) const
    {
        return R"("BindAddress":"127.0.0.1","RestapiPort":)" + std::to_string(restPort) +
            (more.empty() ? "" : "," + more);
    }

    std::thread frontend;
    uint16_t restPort = 0;
};

// Under the sanitizers every byte costs many times more, and freed memory is held back (ASan's
// quarantine) or shadowed, so resident memory tells nothing of what the proxy holds: large bodies are
// a quarter of the size there, still far beyond what the proxy may hold, and memory is not bounded.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
constexpr uint64_t kLargeUpload = kSanitized ? 256ull << 20 : 1ull << 30;

// A figure of /proc/self/status in KiB ("VmRSS").
inline long processStatusKb(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Samples the process's resident memory on a thread of its own until stopped; gives the highest
// growth over the figure at its start, in MiB.
class RssSampler
{
public:
    RssSampler() : m_start(processStatusKb("VmRSS")), m_peak(m_start)
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                m_peak = std::max(m_peak.load(), processStatusKb("VmRSS"));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~RssSampler() { stop(); }
    long growthMiB()
    {
        stop();
        return (m_peak - m_start) / 1024;
    }

private:
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    const long m_start;
    std::atomic<long> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
