#pragma once

// The tasks of one run of the reverse proxy. A task's result is awaited into a local before an if
// tests it, never inside the condition: GCC 12 destroys an awaitable co_awaited in a condition twice.

#include "reverse_proxy/AcceptDelay.h"
#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/ProxyRun.h"
#include "reverse_proxy/ReplayConn.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Gantry {

class TlsLayer;

// The accept loop over one listener; its result is a code of StartReverseProxy.
boost::asio::awaitable<int> acceptLoopImpl(std::shared_ptr<ProxyRun> run, std::string address, uint64_t port,
                                           bool redirect,
                                           std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)> handler);
boost::asio::awaitable<int> acceptLoop(std::shared_ptr<ProxyRun> run);
boost::asio::awaitable<int> redirectLoop(std::shared_ptr<ProxyRun> run);

struct PeekResult
{
    std::shared_ptr<replayConn> replay; // null on failure
    std::string error;
};
// Runs the TLS handshake and reads the first 8 decrypted bytes, both within the timeout.
boost::asio::awaitable<PeekResult> peekDecrypted(breviaTCPConn conn, std::chrono::milliseconds timeout, TlsLayer& tls);

// Waits within the timeout until the first 8 bytes have come, and leaves them in the socket.
struct SocketPeek
{
    bool ok = false;
    std::string head;
    std::string error;
};
boost::asio::awaitable<SocketPeek> peekInSocket(breviaTCPConn conn, std::chrono::milliseconds timeout);

boost::asio::awaitable<void> proxyTCP(std::shared_ptr<ProxyRun> run, breviaTCPConn conn);
boost::asio::awaitable<void> decryptTLSAndProxy(std::shared_ptr<ProxyRun> run, breviaTCPConn conn);
// The sync relay. plainHead is given when the connection has no layer between the peek and the
// socket: the part of its peeked head not yet read through that layer goes to the server first, then
// the sockets are joined in the kernel.
boost::asio::awaitable<void> proxyBrevia(std::shared_ptr<ProxyRun> run, breviaTCPConn conn,
                                         std::shared_ptr<replayConn> plainHead = nullptr);
// Hands a plain sync connection, its bytes unread, to this process's sync server, which reads the
// client's address from the socket. False when no sync server here takes connections: relay it then.
bool handOverPlain(const ClientLogger& log, const breviaTCPConn& conn);
// Hands a sync client over TLS to this process's sync server: its socket with the established session and
// the decrypted head not yet read through the replay, so the server goes on with the session itself. False
// when no sync server here takes TLS sessions.
bool handOverSession(const ClientLogger& log, const breviaTCPConn& conn, TlsLayer& tls, const replayConn& head);
boost::asio::awaitable<void> proxyHTTP(std::shared_ptr<ProxyRun> run, breviaTCPConn conn);
boost::asio::awaitable<void> proxyHTTPS(std::shared_ptr<ProxyRun> run, breviaTCPConn conn);
// The HTTP server of the run: takes the handed-off connections until the stop, then shuts down.
boost::asio::awaitable<void> startHTTPProxy(std::shared_ptr<ProxyRun> run);

// Writes the refusal text and one NUL byte, then closes the connection.
boost::asio::awaitable<void> refuse(breviaTCPConn conn, std::string text);

} // namespace Gantry
