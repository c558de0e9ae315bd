#include "ferrow/TCPServerSocket.h"

#include <QFile>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ferrow::TCPServerSocket {

namespace {

// Binds a socket to port on 127.0.0.1 as a listener would (address reuse on, so a port whose last
// connection lingers in TIME_WAIT still counts as free) and returns the bound port, or 0.
quint16 bindAndRelease(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    quint16 bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        bound = ntohs(address.sin_port);
    ::close(fd);
    return bound;
}

// The first port of the kernel's ephemeral range, which it hands out to connect() and to binds of port 0.
int ephemeralRangeStart()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!range.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const int start = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? start : 0;
}

} // namespace

quint16 randomOpenTCPPort()
{
    // A port below the ephemeral range stays free between this choice and its listen: the kernel never
    // gives it to another socket's connect() or bind to port 0 meanwhile, as it may give a port that it
    // chose itself and that was released. Only a caller that picks the same port at random can take it.
    constexpr int kLowest = 10000;
    const int start = ephemeralRangeStart();
    if (start > kLowest + 1000) {
        for (int attempt = 0; attempt < 32; ++attempt) {
            const auto port = quint16(QRandomGenerator::global()->bounded(kLowest, start));
            if (bindAndRelease(port) == port)
                return port;
        }
    }
    return bindAndRelease(0);
}

} // namespace Ferrow::TCPServerSocket
