#include "reverse_proxy/UpgradeSplice.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <array>

namespace Gantry {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

asio::awaitable<void> UpgradeSplice::run(breviaTCPConn client, std::shared_ptr<std::optional<BackendConnection>> backend,
                                         const http::response_header<>& head, beast::flat_buffer& early)
{
    http::response<http::empty_body> answer(head);
    auto [headError, headBytes] = co_await http::async_write(client, answer, asio::as_tuple(asio::use_awaitable));
    if (!headError && early.size() > 0) {
        auto [earlyError, earlyBytes] = co_await asio::async_write(client, early.data(), asio::as_tuple(asio::use_awaitable));
        headError = earlyError;
    }
    struct Upstream
    {
        breviaTCPConn client;
        std::shared_ptr<std::optional<BackendConnection>> backend;
        asio::steady_timer ended;
        bool done = false;
    };
    auto up = std::make_shared<Upstream>(Upstream{client, backend, asio::steady_timer(client.get_executor()), false});
    up->ended.expires_at(asio::steady_timer::time_point::max());
    if (headError) {
        (*backend)->close();
        co_return;
    }
    asio::co_spawn(client.get_executor(), [up]() -> asio::awaitable<void> {
        std::array<char, 16384> bytes;
        for (;;) {
            auto [readError, n] = co_await up->client.async_read_some(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
            if (readError)
                break;
            auto [writeError, w] = co_await asio::async_write(**up->backend, asio::buffer(bytes.data(), n),
                                                              asio::as_tuple(asio::use_awaitable));
            if (writeError)
                break;
        }
        up->done = true;
        (*up->backend)->close();
        up->client.close();
        up->ended.cancel();
    }, asio::detached);
    std::array<char, 16384> bytes;
    for (;;) {
        auto [readError, n] = co_await (*backend)->async_read_some(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        if (readError)
            break;
        auto [writeError, w] = co_await asio::async_write(client, asio::buffer(bytes.data(), n), asio::as_tuple(asio::use_awaitable));
        if (writeError)
            break;
    }
    (*backend)->close();
    client.close();
    while (!up->done) {
        up->ended.expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await up->ended.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
    }
}

} // namespace Gantry
