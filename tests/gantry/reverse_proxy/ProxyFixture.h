#pragma once

#include "support/LogRecorder.h"
#include "support/RunningProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs curl as a user would (never through an environment proxy, at most 20 s) with the arguments;
// gives what it printed, its error text included.
std::string runCurl(const std::string& arguments);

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
        bool ended = false;          // the proxy ended the connection
        bool registeredAtEnd = false; // the registry still had the port when the end arrived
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
