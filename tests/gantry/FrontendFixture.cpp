/*
 * Runs the front end on a thread inside the test process and talks to it over plain blocking
 * sockets. startFrontend returns once the port is known, and stopFrontend ends the server, joins
 * its thread and hands back the exit code. RawClient gathers whatever arrives, and httpRequest
 * builds on it for a single exchange, splitting the reply into status, headers and body.
 */
#include "FrontendFixture.h"

#include "restapi_frontend/HttpFrontend.h"
#include "restapi_frontend/KeepAliveClock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

void FrontendFixture::SetUp()
{
    stub_reset();
    Gantry::KeepAliveClock::setManual(false);
}

void FrontendFixture::TearDown()
{
    // A test may have stopped the front end already. One left running must be joined here, since
    // destroying a joinable std::thread ends the program, and before stub_reset, as it may still
    // call the stub.
    if (frontend.joinable())
        stopFrontend();
    Gantry::KeepAliveClock::setManual(false);
    stub_reset();
}

void FrontendFixture::startFrontend(const std::string& settings)
{
    // The settings are captured by value: the caller's string may be a temporary that is gone
    // while the thread still runs.
    frontend = std::thread([this, settings] {
        result = StartHttpFrontend(const_cast<FxClientLoggerIntf*>(stub_logger()),
                                   const_cast<FxCallowayIntf*>(stub_table()), settings.c_str());
    });
    port = Gantry::HttpFrontend::waitForListening();
    ASSERT_NE(port, 0);
}

int32_t FrontendFixture::stopFrontend()
{
    StopHttpFrontend();
    // The thread writes result, so it may be read only after the join.
    frontend.join();
    return result;
}

RawClient::RawClient(uint16_t port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A reply that never comes makes recv fail after 10 s, which ends the read loops and lets the
    // test report what arrived.
    timeval guard{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect failed");
}

RawClient::~RawClient()
{
    close();
}

void RawClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void RawClient::send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        done += size_t(n);
    }
}

std::string RawClient::readUntil(const std::string& text)
{
    char buf[4096];
    // Text from earlier calls counts too, so waiting for a repeated piece needs a longer text. The
    // loop also ends on close or time-out, so a caller must check the result.
    while (m_received.find(text) == std::string::npos) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        m_received.append(buf, size_t(n));
    }
    return m_received;
}

std::string RawClient::readToEnd()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        m_received.append(buf, size_t(n));
    }
    return m_received;
}

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string dechunk(const std::string& body)
{
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t eol = body.find("\r\n", pos);
        if (eol == std::string::npos)
            break;
        // Sizes are hexadecimal. For "4\r\n[1]\n\r\n0\r\n\r\n" four bytes are copied and pos moves
        // to 1 + 2 + 4 + 2 = 9, the final zero.
        const size_t n = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
        if (n == 0)
            break;
        out += body.substr(eol + 2, n);
        pos = eol + 2 + n + 2;
    }
    return out;
}

} // namespace

HttpReply httpRequest(uint16_t port, const std::string& method, const std::string& target,
                      const std::map<std::string, std::string>& headers, const std::string& body)
{
    RawClient c(port);
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [n, v] : headers)
        req += n + ": " + v + "\r\n";
    if (!body.empty() || method == "POST" || method == "PATCH")
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    c.send(req);
    const std::string raw = c.readToEnd();
    HttpReply reply;
    const size_t end = raw.find("\r\n\r\n");
    // Without a complete head the status stays 0, which matches no expected code.
    if (end == std::string::npos)
        return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    size_t pos = raw.find("\r\n") + 2;
    while (pos < end) {
        const size_t eol = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        reply.headers[lower(line.substr(0, colon))] = line.substr(colon + 2);
        pos = eol + 2;
    }
    reply.body = raw.substr(end + 4);
    // The lookup adds an empty transfer-encoding entry when the reply has none.
    if (reply.headers["transfer-encoding"] == "chunked")
        reply.body = dechunk(reply.body);
    return reply;
}
