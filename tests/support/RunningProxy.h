#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Runs the reverse proxy on a thread of its own, as the server core does, on a port of the
// system's choice.
class RunningProxy
{
public:
    // settings: the members of the settings object without braces; Port 0 is added.
    explicit RunningProxy(const std::string& settings, bool waitForListener = true);
    ~RunningProxy();

    int32_t stop();
    int32_t waitForEnd();
    uint16_t port() const { return m_port; }
    uint16_t redirectPort() const;

private:
    std::thread m_thread;
    std::atomic<int32_t> m_result{-1};
    std::atomic<bool> m_ended{false};
    uint16_t m_port = 0;
    bool m_joined = false;
};
