#include "reverse_proxy/LingeringAnswer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <chrono>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kDropLimit = 4u << 20;

} // namespace

asio::awaitable<void> lingeringAnswer(breviaTCPConn conn, JsonResponse answer)
{
    answer.keep_alive(false);
    auto [ec, n] = co_await http::async_write(conn, answer, asio::as_tuple(asio::use_awaitable));
    if (ec) {
        conn.close();
        co_return;
    }
    boost::system::error_code ignored;
    conn.tcp()->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    asio::steady_timer linger(conn.get_executor());
    linger.expires_after(kLinger);
    linger.async_wait([conn](boost::system::error_code e) {
        if (!e)
            conn.close();
    });
    std::array<char, 16384> scratch;
    for (size_t dropped = 0; dropped < kDropLimit;) {
        auto [readError, got] = co_await conn.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
        if (readError)
            break;
        dropped += got;
    }
    linger.cancel();
    conn.close();
}

asio::awaitable<void> lingeringAnswer(breviaTCPConn conn, const RequestBody& body, JsonResponse answer)
{
    if (body.ownsConnection()) {
        co_await lingeringAnswer(std::move(conn), std::move(answer));
        co_return;
    }
    answer.keep_alive(false);
    auto [ec, n] = co_await http::async_write(conn, answer, asio::as_tuple(asio::use_awaitable));
    (void)ec;
}

} // namespace Gantry
