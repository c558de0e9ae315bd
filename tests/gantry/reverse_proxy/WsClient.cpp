#include "WsClient.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

namespace websocket = boost::beast::websocket;

WsClient::WsClient(uint16_t port, const std::string& target) : m_ws(m_io)
{
    m_ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    setTimeout(std::chrono::seconds(20));
    m_ws.handshake("proxy.test", target);
    m_ws.text(true);
}

WsClient::~WsClient()
{
    boost::system::error_code ignored;
    m_ws.next_layer().close(ignored);
}

void WsClient::setTimeout(std::chrono::milliseconds limit)
{
    timeval tv{long(limit.count() / 1000), long(limit.count() % 1000) * 1000};
    setsockopt(m_ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void WsClient::send(const std::string& text)
{
    m_ws.write(boost::asio::buffer(text));
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds limit)
{
    if (m_closed)
        return std::nullopt;
    setTimeout(limit);
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    m_ws.read(buffer, ec);
    if (ec) {
        if (ec == websocket::error::closed || ec == boost::asio::error::eof ||
            ec == boost::asio::error::connection_reset)
            m_closed = true;
        return std::nullopt;
    }
    return boost::beast::buffers_to_string(buffer.data());
}

bool WsClient::waitForClose(int* code)
{
    for (int i = 0; i < 1000 && !m_closed; ++i) {
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        setTimeout(std::chrono::seconds(20));
        m_ws.read(buffer, ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again)
            return false;
        if (ec)
            m_closed = true;
    }
    if (code)
        *code = int(m_ws.reason().code);
    return m_closed;
}

void WsClient::close()
{
    boost::system::error_code ignored;
    m_ws.close(websocket::close_code::normal, ignored);
}
