#pragma once

#include "locking/Mutex.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Gantry {

// One TCP connection accepted by the reverse proxy, below any TLS layer. Its reads and writes run on
// the connection's strand; the socket queries of the registry come from other threads, so closing
// and querying exclude each other and a query after the close fails instead of reaching a reused
// descriptor.
class ClientSocket
{
public:
    explicit ClientSocket(boost::asio::ip::tcp::socket socket);

    boost::asio::ip::tcp::socket& socket() { return m_socket; }
    boost::asio::any_io_executor executor() { return m_socket.get_executor(); }

    // The client's address as the listener saw it: dotted IPv4 for mapped addresses, IPv6 plain.
    const std::string& remoteIp() const { return m_remoteIp; }
    // Address and port, an IPv6 address in brackets.
    const std::string& remoteAddress() const { return m_remoteAddress; }

    void close();
    // Closes with a reset instead of an orderly end, for a client whose relay lost its other side.
    void reset();
    // Ends the stream after what was written, drops what the client sent and nobody will read (closing
    // over it would reset the connection), then closes.
    void closeInOrder();
    // Aborts the pending reads and writes; the socket stays open.
    void cancel();
    // Hands the socket to another loop, whose reactor watches it from now on; nothing may be pending on it.
    // False, with the socket closed, when it could not be handed over.
    bool moveTo(const boost::asio::any_io_executor& executor);
    // Gives up the descriptor, which the caller owns from now on; the socket counts as closed. -1 when it
    // was closed already. Nothing may be pending on it.
    int release();

    struct TcpInfo
    {
        uint32_t rttUs;
        uint64_t deliveryRate;
    };
    std::optional<TcpInfo> tcpInfo();
    std::optional<int32_t> unsentBytes();

    // Nagle's delay off and keep-alive probes every 15 s after 15 s idle, 9 of them.
    static void tune(boost::asio::ip::tcp::socket& socket);

private:
    boost::asio::ip::tcp::socket m_socket;
    std::string m_remoteIp;
    std::string m_remoteAddress;
    Locking::Mutex m_mutex; // guards the descriptor between close and the queries
    bool m_closed LOCKING_GUARDED_BY(m_mutex) = false;
};

// The address text of an endpoint: IPv4-mapped IPv6 addresses in dotted form.
std::string plainAddress(const boost::asio::ip::address& address);

} // namespace Gantry
