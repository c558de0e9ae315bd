/*
 * Owns one accepted socket and makes its end safe to race with queries from other threads. The
 * methods that end it share one flag under one mutex: the first to run sets the flag, and later
 * calls find it set and leave the descriptor alone. Moving to another loop keeps the connection
 * alive but swaps the socket object underneath, so it takes the same lock.
 */
#include "reverse_proxy/ClientSocket.h"

#include "locking/ScopedLock.h"
#include "reverse_proxy/ConnectionInfoLinux.h"
#include "restapi_frontend/LingeringClose.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Gantry {

namespace asio = boost::asio;

std::string plainAddress(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

ClientSocket::ClientSocket(asio::ip::tcp::socket socket) : m_socket(std::move(socket))
{
    boost::system::error_code ec;
    const asio::ip::tcp::endpoint remote = m_socket.remote_endpoint(ec);
    // Reading the peer's endpoint fails when the client has already gone; both address texts then
    // stay empty.
    if (!ec) {
        m_remoteIp = plainAddress(remote.address());
        // The port is not appended yet, so a colon can only come from IPv6 text.
        const bool v6 = m_remoteIp.find(':') != std::string::npos;
        m_remoteAddress = (v6 ? "[" + m_remoteIp + "]" : m_remoteIp) + ":" + std::to_string(remote.port());
    }
}

void ClientSocket::close()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    boost::system::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

void ClientSocket::reset()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    boost::system::error_code ignored;
    // Linger with a zero timeout makes the close discard unsent data and send a reset instead of
    // the normal end of stream.
    m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
    m_socket.close(ignored);
}

void ClientSocket::closeInOrder()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    LingeringClose::close(m_socket);
}

void ClientSocket::cancel()
{
    Locking::ScopedLock lock(m_mutex);
    boost::system::error_code ignored;
    if (!m_closed)
        m_socket.cancel(ignored);
}

bool ClientSocket::moveTo(const asio::any_io_executor& executor)
{
    Locking::ScopedLock lock(m_mutex);
    if (m_closed)
        return false;
    boost::system::error_code ec;
    // Read before the release, because assign needs to know whether the descriptor is IPv4 or IPv6
    // and the old socket cannot tell afterwards.
    const asio::ip::tcp::endpoint local = m_socket.local_endpoint(ec);
    const int fd = ec ? -1 : m_socket.release(ec);
    asio::ip::tcp::socket moved(executor);
    if (!ec)
        moved.assign(local.protocol(), fd, ec);
    if (ec) {
        m_closed = true;
        boost::system::error_code ignored;
        m_socket.close(ignored);
        // After a failed assign neither socket object owns the descriptor, so it is closed by
        // hand. When the failure came earlier, fd is -1 and m_socket.close does the work.
        if (fd >= 0 && !moved.is_open())
            ::close(fd);
        return false;
    }
    // Move assignment brings the new executor along, so executor() names the new loop from here
    // on.
    m_socket = std::move(moved);
    return true;
}

int ClientSocket::release()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_closed)
        return -1;
    // From here on close and the queries do nothing, so this object no longer touches a descriptor
    // number that belongs to the caller.
    m_closed = true;
    boost::system::error_code ec;
    const int fd = m_socket.release(ec);
    if (ec) {
        m_socket.close(ec);
        return -1;
    }
    return fd;
}

std::optional<ClientSocket::TcpInfo> ClientSocket::tcpInfo()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_closed)
        return std::nullopt;
    // The lock stays held during the reading, so the descriptor cannot be closed and its number
    // reused between the check and the call.
    const std::optional<TcpInfoReading> r = readTcpInfo(m_socket.native_handle());
    if (!r)
        return std::nullopt;
    return TcpInfo{r->rttUs, r->deliveryRate};
}

std::optional<int32_t> ClientSocket::unsentBytes()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_closed)
        return std::nullopt;
    return readUnsentBytes(m_socket.native_handle());
}

void ClientSocket::tune(asio::ip::tcp::socket& socket)
{
    // Each option is best effort: a failure leaves that setting as it was. With all of them in
    // force, an idle connection whose peer has vanished is given up after about 15 + 9 * 15 = 150
    // s.
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    const int idle = 15, interval = 15, count = 9;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace Gantry
