#include "StreamReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace AccountModelsTest {

StreamReader::StreamReader(uint16_t port, const std::string& target, const QString& token)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        m_ended = true;
        return;
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: " +
                          token.toStdString() + "\r\n\r\n";
    m_thread = std::thread([this, request = std::move(request)] { run(request); });
}

StreamReader::~StreamReader()
{
    close();
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void StreamReader::close()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

std::vector<QByteArray> StreamReader::texts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

size_t StreamReader::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts.size();
}

void StreamReader::addData(const char* data, size_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < n; ++i) {
        if (data[i] != '\n') {
            m_line.append(data[i]);
            continue;
        }
        if (!m_line.trimmed().isEmpty())
            m_texts.push_back(m_line);
        m_line.clear();
    }
}

void StreamReader::run(std::string request)
{
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            m_ended = true;
            return;
        }
        sent += size_t(n);
    }
    std::string buffer;
    bool headerDone = false;
    bool chunked = false;
    long remaining = -1; // bytes left of the body with a length, or of the current chunk
    char block[4096];
    for (;;) {
        // Consume what the buffer holds.
        bool progress = true;
        while (progress) {
            progress = false;
            if (!headerDone) {
                const auto end = buffer.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                const std::string head = buffer.substr(0, end);
                buffer.erase(0, end + 4);
                headerDone = true;
                progress = true;
                m_status = std::atoi(head.c_str() + head.find(' ') + 1);
                std::string lower;
                for (char c : head)
                    lower += char(std::tolower(static_cast<unsigned char>(c)));
                chunked = lower.find("transfer-encoding: chunked") != std::string::npos;
                const auto length = lower.find("content-length:");
                if (!chunked)
                    remaining = length == std::string::npos ? -1 : std::atol(lower.c_str() + length + 15);
                else
                    remaining = -1;
                continue;
            }
            if (!chunked) {
                const size_t take = remaining < 0 ? buffer.size() : std::min(buffer.size(), size_t(remaining));
                if (take == 0 && remaining != 0)
                    break;
                addData(buffer.data(), take);
                buffer.erase(0, take);
                if (remaining >= 0) {
                    remaining -= long(take);
                    if (remaining == 0) {
                        addData("\n", 1);
                        m_ended = true;
                        return;
                    }
                }
                continue;
            }
            if (remaining < 0) {
                const auto line = buffer.find("\r\n");
                if (line == std::string::npos)
                    break;
                remaining = std::strtol(buffer.c_str(), nullptr, 16);
                buffer.erase(0, line + 2);
                progress = true;
                if (remaining == 0) {
                    addData("\n", 1);
                    m_ended = true;
                    return;
                }
                continue;
            }
            if (buffer.size() < size_t(remaining) + 2)
                break;
            addData(buffer.data(), size_t(remaining));
            buffer.erase(0, size_t(remaining) + 2);
            remaining = -1;
            progress = true;
        }
        const ssize_t n = ::recv(m_fd, block, sizeof block, 0);
        if (n <= 0)
            break;
        buffer.append(block, size_t(n));
    }
    addData("\n", 1);
    m_ended = true;
}

} // namespace AccountModelsTest
