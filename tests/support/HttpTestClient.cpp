/*
 * Sends HTTP/1.1 requests over one kept loopback connection and parses the answers by hand.
 * request does a whole exchange and may repeat it once, while send and receive split it in two;
 * both ways read the status line first and leave the rest to readRest. Bytes come in through fill,
 * which appends to m_buffer, and the parsers cut what they used off its front, so a surplus serves
 * the next read. A failed exchange closes the connection, and the next request opens a new one.
 */
#include "HttpTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace TestSupport {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

} // namespace

HttpTestClient::HttpTestClient(uint16_t port, int receiveTimeoutMs, std::string sourceAddress)
    : m_port(port), m_timeoutMs(receiveTimeoutMs), m_source(std::move(sourceAddress))
{
}

HttpTestClient::~HttpTestClient()
{
    close();
}

void HttpTestClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // -1 marks no connection, so a second close does nothing. Left-over bytes must go too, or they
    // would be read as the start of the next connection's answer.
    m_fd = -1;
    m_buffer.clear();
}

bool HttpTestClient::ensureConnected()
{
    if (m_fd >= 0)
        return true;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // The time-out holds for each recv, not for a whole answer: 1500 ms becomes 1 s and 500000
    // microseconds.
    timeval guard{m_timeoutMs / 1000, (m_timeoutMs % 1000) * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!m_source.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, m_source.c_str(), &local.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close();
            return false;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    return true;
}

bool HttpTestClient::sendAll(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test program.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

bool HttpTestClient::fill(std::size_t n)
{
    // Reads as large as what is still wanted (16 KiB to 1 MiB), so that a large answer takes few of them.
    // The read buffer grows to the largest read so far and is never cleared: a client made for each small
    // request costs no more than a 16 KiB one.
    constexpr std::size_t kSmallest = 16 * 1024;
    constexpr std::size_t kLargest = 1024 * 1024;
    if (n > m_buffer.capacity())
        m_buffer.reserve(n);
    while (m_buffer.size() < n) {
        // n is the total wanted in the buffer, not an addition. With 100 bytes held and n =
        // 3000000, 2999900 are missing and the size is cut to 1048576; for one missing byte it is
        // raised to 16384.
        const std::size_t wanted = std::clamp(n - m_buffer.size(), kSmallest, kLargest);
        if (wanted > m_pieceSize) {
            m_piece.reset(new char[wanted]);
            m_pieceSize = wanted;
        }
        const ssize_t got = ::recv(m_fd, m_piece.get(), m_pieceSize, 0);
        if (got <= 0)
            return false;
        m_buffer.append(m_piece.get(), std::size_t(got));
    }
    return true;
}

bool HttpTestClient::readLine(std::string& line)
{
    for (;;) {
        const auto end = m_buffer.find("\r\n");
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 2);
            return true;
        }
        // Asks for one byte more than is held, thus for whatever comes next. The search then
        // starts over, so a line end split between two reads is found too.
        if (!fill(m_buffer.size() + 1))
            return false;
    }
}

bool HttpTestClient::readChunked(QByteArray& body)
{
    for (;;) {
        std::string sizeLine;
        if (!readLine(sizeLine))
            return false;
        // The size is in hex, and strtoul stops at the first other character, so an extension is
        // ignored: 1a;x=y gives 26.
        const std::size_t size = std::strtoul(sizeLine.c_str(), nullptr, 16);
        if (size == 0) {
            // Trailer fields are dropped up to the empty line, which must leave the buffer before
            // the next answer is read.
            std::string trailer;
            do {
                if (!readLine(trailer))
                    return false;
            } while (!trailer.empty());
            return true;
        }
        // The 2 is for the line end behind the data: a chunk of 26 bytes takes 28 off the buffer.
        if (!fill(size + 2))
            return false;
        body.append(m_buffer.data(), int(size));
        m_buffer.erase(0, size + 2);
    }
}

std::string HttpTestClient::requestText(const std::string& method, const std::string& target,
                                        const std::map<std::string, std::string>& headers, const QByteArray& body)
{
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    // These methods state a length of 0 too, which tells the server that no body follows.
    if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text.append(body.constData(), std::size_t(body.size()));
    return text;
}

int HttpTestClient::readStatus()
{
    std::string statusLine;
    if (!readLine(statusLine))
        return 0;
    const auto space = statusLine.find(' ');
    return space == std::string::npos ? 0 : std::atoi(statusLine.c_str() + space + 1);
}

void HttpTestClient::readRest(HttpTestResponse& response)
{
    std::string line;
    while (readLine(line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string& value = response.headers[lower(line.substr(0, colon))];
        // Two set-cookie lines with a=1 and b=2 become one value, with a new line between them.
        value += (value.empty() ? "" : "\n") + trimmed(line.substr(colon + 1));
    }
    const auto length = response.headers.find("content-length");
    const auto encoding = response.headers.find("transfer-encoding");
    // Chunked goes before a length; with neither, the body stays empty. If the body breaks off,
    // the connection closes, but the response keeps its status and headers.
    if (encoding != response.headers.end() && lower(encoding->second) == "chunked") {
        if (!readChunked(response.body))
            close();
    } else if (length != response.headers.end()) {
        const std::size_t n = std::strtoul(length->second.c_str(), nullptr, 10);
        if (fill(n)) {
            response.body = QByteArray(m_buffer.data(), int(n));
            m_buffer.erase(0, n);
        } else {
            close();
        }
    }
    const auto connection = response.headers.find("connection");
    if (connection != response.headers.end() && lower(connection->second) == "close")
        close();
}

HttpTestResponse HttpTestClient::request(const std::string& method, const std::string& target,
                                         const std::map<std::string, std::string>& headers, const QByteArray& body)
{
    const std::string text = requestText(method, target, headers, body);
    HttpTestResponse response;
    // A kept connection that the server closed in the meantime fails at once: retry on a new one.
    for (int attempt = 0; attempt < 2 && response.status == 0; ++attempt) {
        // Must be taken before ensureConnected, after which m_fd is set in either case. Only a
        // failure on a kept connection earns the second attempt, which runs on a new one and is
        // final.
        const bool reused = m_fd >= 0;
        if (!ensureConnected() || !sendAll(text)) {
            close();
            if (reused)
                continue;
            return response;
        }
        response.status = readStatus();
        if (response.status == 0) {
            close();
            if (reused)
                continue;
            return response;
        }
    }
    if (response.status == 0)
        return response;
    readRest(response);
    return response;
}

bool HttpTestClient::send(const std::string& method, const std::string& target,
                          const std::map<std::string, std::string>& headers, const QByteArray& body)
{
    if (ensureConnected() && sendAll(requestText(method, target, headers, body)))
        return true;
    close();
    return false;
}

HttpTestResponse HttpTestClient::receive()
{
    HttpTestResponse response;
    // Answers come in the order of the requests sent on this connection, so each send needs its
    // own receive. Without a connection the status is 0 at once.
    response.status = m_fd >= 0 ? readStatus() : 0;
    if (response.status == 0)
        close();
    else
        readRest(response);
    return response;
}

} // namespace TestSupport
