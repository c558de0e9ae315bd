#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <optional>
#include <string>

// A blocking WebSocket client of the proxy's "/ws" bridge; a read waits at most the given time.
class WsClient
{
public:
    explicit WsClient(uint16_t port, const std::string& target = "/ws");
    ~WsClient();

    void send(const std::string& text);
    // The next text message; none when nothing came in time or the socket ended.
    std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // True when the server closed the socket (with the code it sent, 0 without a close frame).
    bool waitForClose(int* code = nullptr);
    void close();

private:
    void setTimeout(std::chrono::milliseconds limit);

    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws;
    bool m_closed = false;
};
