#pragma once

#include "interop/gantry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Every line the proxy logs, with its severity, for the tests to wait on.
class LogRecorder
{
public:
    static LogRecorder& instance();
    static const FxClientLoggerIntf* table();

    void add(const char* severity, const char* line);
    void clear();
    // Waits until a line of that severity containing the text was logged.
    bool waitFor(const std::string& severity, const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool contains(const std::string& severity, const std::string& text) const;
    std::vector<std::string> lines() const;
    // Called with each line as it is logged (on the logging thread), until cleared.
    void setHook(std::function<void(const std::string&)> hook);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines; // "severity: text"
    std::function<void(const std::string&)> m_hook;
};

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

// A stand-in sync server on 127.0.0.1: it echoes every byte and, for each connection, remembers
// what the proxy's registry said about its peer port when it was accepted.
class EchoServer
{
public:
    EchoServer();
    ~EchoServer();
    uint16_t port() const { return m_port; }

    struct Peer
    {
        uint16_t port;
        std::string realIp; // empty when the registry had none
        std::string firstBytes;
    };
    std::vector<Peer> peers() const;
    bool waitForPeers(size_t n);
    // Closes every accepted connection from the server's side.
    void closeAll();

private:
    void serve(int fd);

    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Peer> m_peers;
    std::vector<int> m_fds;
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_stopping{false};
};

// A blocking TCP client with a receive time-out of 10 s, optionally from a given local address.
class TcpClient
{
public:
    TcpClient(const std::string& host, uint16_t port, const std::string& localAddress = {});
    ~TcpClient();
    void send(const std::string& bytes);
    // Reads exactly n bytes; fewer when the peer closes first.
    std::string read(size_t n);
    // Reads until the peer closes.
    std::string readToEnd();
    bool closedByPeer();
    void close();
    int fd() const { return m_fd; }
    uint16_t localPort() const;

private:
    int m_fd = -1;
};

// Checks the condition until it holds, for state that no log line announces; false after 20 s.
bool eventually(const std::function<bool()>& condition);

// The port the sync server sees for the relayed connection whose first bytes are these.
uint16_t relayedPortOf(const EchoServer& server, const std::string& firstBytes);
