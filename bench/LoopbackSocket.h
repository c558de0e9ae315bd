#pragma once
// Blocking TCP on 127.0.0.1 for the proxy and front-end benchmarks: connecting, sending and reading whole
// buffers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Bench {

// A connection to the loopback port with Nagle's delay off; the program ends when it cannot connect.
inline int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// Sends all n bytes; false when the connection failed first.
inline bool sendAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// Reads exactly n bytes; false when the connection ended or failed first.
inline bool readExactly(int fd, char* data, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, data, n, 0);
        if (r <= 0)
            return false;
        data += r;
        n -= size_t(r);
    }
    return true;
}

} // namespace Bench
