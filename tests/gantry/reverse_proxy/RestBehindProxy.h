#pragma once

#include "ProxyFixture.h"

#include "StubCalloway.h"
#include "support/SanitizedBuild.h"
#include "restapi_frontend/HttpFrontend.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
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
constexpr bool kSanitized = TestSupport::kSanitizedAllocator;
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

// Samples a figure of the process on a thread of its own until stopped; gives the highest growth
// over the figure at its start.
class PeakSampler
{
public:
    explicit PeakSampler(std::function<long()> figure)
        : m_figure(std::move(figure)), m_start(m_figure()), m_peak(m_start)
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                m_peak = std::max(m_peak.load(), m_figure());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~PeakSampler() { stop(); }
    long growth()
    {
        stop();
        return m_peak - m_start;
    }

private:
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    const std::function<long()> m_figure;
    const long m_start;
    std::atomic<long> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The process's resident memory, its growth in MiB.
class RssSampler : public PeakSampler
{
public:
    RssSampler() : PeakSampler([] { return processStatusKb("VmRSS"); }) {}
    long growthMiB() { return growth() / 1024; }
};

// The descriptors this process holds open.
inline long openDescriptors()
{
    long n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// The process's open descriptors, their growth in number.
class DescriptorSampler : public PeakSampler
{
public:
    DescriptorSampler() : PeakSampler(openDescriptors) {}
};
