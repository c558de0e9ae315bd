#pragma once

#include "StubCalloway.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

// Runs the HTTP front end on a thread of its own over the stand-in back end, on a free loopback port.
class FrontendFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts with the settings (a JSON object text) and waits until it listens.
    void startFrontend(const std::string& settings = R"({"BindAddress":"127.0.0.1","Port":0})");
    int32_t stopFrontend();

    uint16_t port = 0;
    std::thread frontend;
    int32_t result = -1;
};

// One HTTP exchange on a fresh connection.
struct HttpReply
{
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

HttpReply httpRequest(uint16_t port, const std::string& method, const std::string& target,
                      const std::map<std::string, std::string>& headers = {}, const std::string& body = {});

// A raw connection for streamed replies; reads are guarded by a receive time-out of 10 s.
class RawClient
{
public:
    explicit RawClient(uint16_t port);
    ~RawClient();
    void send(const std::string& bytes);
    // Reads until the text has arrived; returns everything read so far.
    std::string readUntil(const std::string& text);
    // Reads until the peer closes; returns everything read.
    std::string readToEnd();
    void close();
    const std::string& received() const { return m_received; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_received;
};
